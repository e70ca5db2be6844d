#include "platform/ui/Printers.h"

#include <QPrinterInfo>
#include <algorithm>

namespace vcl {

namespace {
const char kPrinterIndexError[] = "Printer index out of range";
}

TPrinter::TPrinter() : printers_(std::make_unique<TStrings>()) {}

TPrinter::~TPrinter() = default;

TStrings* TPrinter::Printers()
{
    if (!read_) Refresh();
    return printers_.get();
}

void TPrinter::Refresh()
{
    read_ = true;
    printers_->Clear();
    for (const QString& name : QPrinterInfo::availablePrinterNames()) printers_->Add(name);
    index_ = -1;
}

int TPrinter::PrinterIndex()
{
    TStrings* list = Printers();
    if (index_ < 0 && list->Count() > 0) index_ = std::max(0, list->IndexOf(QPrinterInfo::defaultPrinterName()));
    return index_;
}

void TPrinter::SetPrinterIndex(int index)
{
    TStrings* list = Printers();
    if (index < -1 || index >= list->Count()) throw EPrinter(kPrinterIndexError);
    index_ = index;
}

TPrinter* Printer()
{
    static TPrinter printer;
    return &printer;
}

}  // namespace vcl
