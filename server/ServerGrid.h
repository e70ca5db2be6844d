// What the server's list windows share: the fields of their datasets, and the look and columns
// of their grids.
#pragma once

#include <QString>
#include <utility>

#include "controls/ZevDBGrid.h"
#include "platform/db/DB.h"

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

}  // namespace servergrid
