// The printers of the system as the library's Printer object lists them (the shell asks
// whether any is installed before its printer commands). GUI thread only.
#pragma once

#include <memory>

#include "platform/core/Classes.h"
#include "platform/ui/GuiStrings.h"

namespace vcl {

class EPrinter : public Exception {
public:
    using Exception::Exception;
};

class TPrinter : public TObject {
public:
    TPrinter();
    ~TPrinter() override;
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    // The names of the installed printers, read from the system when first asked for.
    TStrings* Printers();
    // The chosen printer: the system's default one until set; -1 when none is installed.
    // Setting -1 chooses the default again; another index outside Printers raises EPrinter
    // "Printer index out of range".
    int PrinterIndex();
    void SetPrinterIndex(int index);
    // Reads the list of printers again (the chosen one returns to the default).
    void Refresh();

private:
    std::unique_ptr<TStrings> printers_;
    bool read_ = false;
    int index_ = -1;
};

// The process's printer object, made when first asked for.
TPrinter* Printer();

}  // namespace vcl
