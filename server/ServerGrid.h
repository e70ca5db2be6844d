// What the server's list windows share: the fields of their datasets, the look and columns of
// their grids, and the button panel at their bottom.
#pragma once

#include <QString>
#include <utility>

#include "controls/ZevDBGrid.h"
#include "platform/db/DB.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/StdCtrls.h"

namespace servergrid {

// A persistent field: name, kind, size (0: none) and display label (empty: none).
struct TFieldSpec {
    const char* name;
    vcl::TFieldType type;
    int size;
    const char* label;
};

// A grid column: field and width (0: the grid's default).
using TColumnSpec = std::pair<const char*, int>;

// The windows' font: 宋体, GB2312, 12 pixels.
inline void SetWindowFont(vcl::TFont& font)
{
    font.SetName(QStringLiteral("宋体"));
    font.SetCharset(vcl::GB2312_CHARSET);
    font.SetHeight(-12);
}

// Makes the fields, owned by owner, bound to dataSet.
template <size_t N>
void CreateFields(const TFieldSpec (&fields)[N], vcl::TComponent* owner, vcl::TDataSet* dataSet)
{
    for (const TFieldSpec& f : fields) {
        vcl::TField* field = vcl::CreateFieldForType(f.type, owner, f.name);
        if (f.size) field->SetSize(f.size);
        if (*f.label) field->SetDisplayLabel(f.label);
        field->SetDataSet(dataSet);
    }
}

// The read-only grid of a list window, filling what the button panel leaves, with the
// window's fonts for its titles and footers and the columns given.
template <size_t N>
controls::TZevDBGrid* CreateListGrid(vcl::TWinControl* parent, vcl::TDataSource* source, const TColumnSpec (&columns)[N])
{
    auto* grid = new controls::TZevDBGrid(parent);
    grid->SetName("MwbDbGrid1");
    grid->SetParent(parent);
    grid->SetAlign(vcl::alClient);
    SetWindowFont(*grid->TitleFont());
    SetWindowFont(*grid->FooterFont());
    grid->SetDataSource(source);
    grid->SetReadOnly(true);
    grid->WriteTitleHeight(20);
    grid->SetEditActions({});
    for (const auto& [name, width] : columns) {
        controls::TZevColumn* column = grid->Columns()->Add();
        column->SetFieldName(QString::fromUtf8(name));
        if (width) column->SetWidth(width);
    }
    return grid;
}

// A button of a list window's bottom panel: the form's field that gets it, its name and
// caption (UTF-8), its left and width, its click handler, and whether it keeps to the right
// edge (anchored right and bottom).
template <typename Form>
struct TPanelButton {
    vcl::TButton* Form::*field;
    const char* name;
    const char* caption;
    int left;
    int width;
    void (Form::*onClick)(vcl::TObject*);
    bool keepsRight = false;
};

// The bottom panel of a list window ("Panel1", 41 pixels, no caption) with its buttons, 25
// pixels high at 8 from its top, made in the order given; all owned by form.
template <typename Form, size_t N>
vcl::TPanel* CreateButtonPanel(Form* form, const TPanelButton<Form> (&buttons)[N])
{
    auto* panel = new vcl::TPanel(form);
    panel->SetName("Panel1");
    panel->SetParent(form);
    panel->SetAlign(vcl::alBottom);
    panel->SetHeight(41);
    panel->SetCaption(QString());
    for (const TPanelButton<Form>& spec : buttons) {
        auto* button = new vcl::TButton(form);
        button->SetName(spec.name);
        button->SetParent(panel);
        button->SetBounds(spec.left, 8, spec.width, 25);
        button->SetCaption(QString::fromUtf8(spec.caption));
        button->OnClick = vcl::TNotifyEvent(form, spec.onClick);
        if (spec.keepsRight) button->SetAnchors(vcl::TAnchors{vcl::akRight, vcl::akBottom});
        form->*spec.field = button;
    }
    return panel;
}

}  // namespace servergrid
