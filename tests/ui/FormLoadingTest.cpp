// Forms built inside a loading scope, with controls and the data layer's declarations in one
// translation unit (both use the one TAlignment of the component library).
#include <type_traits>
#include <utility>

#include "UiTestSupport.h"
#include "platform/db/DB.h"
#include "platform/ui/StdCtrls.h"

using namespace vcl;

static_assert(std::is_same_v<decltype(std::declval<TField&>().Alignment()),
                             decltype(std::declval<TCustomLabel&>().Alignment())>,
              "fields and controls share one alignment type");

namespace {

// A form whose constructor sets its label's caption while loading, as a form resource does.
class CaptionForm : public TForm {
public:
    explicit CaptionForm(TComponent* owner) : TForm(owner)
    {
        TLoadingScope loading(this);
        Label1 = new TLabel(this);
        Label1->SetParent(this);
        Label1->SetAutoSize(true);
        Label1->SetCaption("A caption much wider than the default");
        widthWhileLoading = Label1->Width();
        Label1->SetAlignment(taRightJustify);
    }
    TLabel* Label1 = nullptr;
    int widthWhileLoading = 0;
};

}  // namespace

TEST(FormLoading, AnAutoSizedLabelTakesItsSizeWhenTheFormHasLoaded)
{
    auto* form = new CaptionForm(Application);
    TLabel free(nullptr);
    free.SetAutoSize(true);
    free.SetCaption(form->Label1->Caption());
    EXPECT_LT(form->widthWhileLoading, free.Width()) << "no sizing while the form's settings arrive";
    EXPECT_EQ(form->Label1->Width(), free.Width());
    EXPECT_FALSE(form->Label1->ComponentState.Contains(csLoading));
    EXPECT_EQ(form->Label1->Alignment(), taRightJustify);
    Free(form);
}
