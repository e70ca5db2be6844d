// A business package: opens a form named by its caller, prepares a client query and answers
// with its own resource.
#include "dataclient/webdb.h"
#include "platform/core/SysUtils.h"
#include "platform/win/Resources.h"

// BusinessForm.cpp: a form owned by the program's application.
vcl::TComponent* OpenBusinessForm(const std::string& caption);

extern "C" int OpenBusiness(vcl::TStringList* request)
{
    const int answer = vcl::StrToInt(request->Values("Answer"));
    vcl::TComponent* form = OpenBusinessForm(request->Values("Caption"));

    TClientQuery query(form);
    query.SQL().Add("select ID from Goods where ID > :id");
    request->Add("Parameters=" + std::to_string(query.Parameters().Count()));

    vcl::TResourceStream motto(win::HInstance(), "MOTTO", win::RT_RCDATA);
    request->Add("Motto=" + motto.DataString());
    return answer;
}
