// Loads the business package by name and checks what it did with the program's objects.
// Prints what went wrong and exits with 1, or exits with 0.
#include <cstdio>

#include "platform/core/Classes.h"
#include "platform/ui/Forms.h"
#include "platform/win/Modules.h"

namespace {

int failures = 0;

void check(bool ok, const char* what)
{
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    ++failures;
}

}  // namespace

int main(int argc, char** argv)
{
    vcl::TApplication application(argc, argv);
    win::HMODULE package = vcl::LoadPackage("Business.bpl");
    auto open = reinterpret_cast<int (*)(vcl::TStringList*)>(win::GetProcAddress(package, "OpenBusiness"));
    check(open != nullptr, "the entry OpenBusiness");
    if (!open) return 1;

    vcl::TStringList request;
    request.Add("Caption=Goods");
    request.Add("Answer=42");
    check(open(&request) == 42, "the answer");
    check(request.Values("Parameters") == "1", "the query's parameters");
    check(request.Values("Motto") == "Ledgers balance at dawn", "the package's own resource");
    auto* form = dynamic_cast<vcl::TForm*>(application.FindComponent("BusinessForm"));
    check(form != nullptr, "the form owned by the program's application");
    check(form && form->Caption() == "Goods", "the form's caption");

    request.SetText("Answer=forty-two");
    try {
        open(&request);
        check(false, "an exception for a text that is no number");
    } catch (const vcl::EConvertError& e) {
        check(std::string(e.what()) == "'forty-two' is not a valid integer value", "the conversion error's text");
    }
    // What a package made goes before the package does.
    delete form;
    vcl::UnloadPackage(package);
    return failures ? 1 : 0;
}
