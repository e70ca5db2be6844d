#include "platform/ui/Forms.h"

vcl::TComponent* OpenBusinessForm(const std::string& caption)
{
    auto* form = new vcl::TForm(vcl::Application);
    form->SetName("BusinessForm");
    form->SetCaption(QString::fromStdString(caption));
    return form;
}
