#include "platform/ui/Mask.h"

#include <QLineEdit>

namespace vcl {

namespace {
const char kMaskError[] = "Invalid input value.  Use escape key to abandon changes";
}

TCustomMaskEdit::TCustomMaskEdit(TComponent* owner) : TCustomEdit(owner) {}

QString TCustomMaskEdit::QtInputMask(const QString& mask)
{
    if (mask.isEmpty()) return {};
    QStringList sections = mask.split(u';');
    const QString& body = sections[0];
    QString blank = sections.size() > 2 && !sections[2].isEmpty() ? sections[2].left(1) : QStringLiteral("_");
    static const QString qtSpecial = QStringLiteral("AaNnXx90Dd#HhBb><!\\;[]{}");
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        QChar c = body[i];
        switch (c.unicode()) {
        case '0': out += u'9'; break;
        case '9': out += u'0'; break;
        case '#': out += u'#'; break;
        case 'L': out += u'A'; break;
        case 'l': out += u'a'; break;
        case 'A': out += u'N'; break;
        case 'a': out += u'n'; break;
        case 'C': out += u'X'; break;
        case 'c': out += u'x'; break;
        case '!': break;
        case '>':
            if (i + 1 < body.size() && body[i + 1] == u'<') {
                out += u'!';
                ++i;
            } else {
                out += u'>';
            }
            break;
        case '<': out += u'<'; break;
        case '\\':
            if (i + 1 < body.size()) {
                QChar lit = body[++i];
                if (qtSpecial.contains(lit)) out += u'\\';
                out += lit;
            }
            break;
        default:
            if (qtSpecial.contains(c)) out += u'\\';
            out += c;
            break;
        }
    }
    return out + u';' + blank;
}

void TCustomMaskEdit::SetEditMask(const QString& mask)
{
    editMask_ = mask;
    if (QLineEdit* e = LineEdit()) e->setInputMask(QtInputMask(mask));
}

void TCustomMaskEdit::InitWidget()
{
    TCustomEdit::InitWidget();
    if (QLineEdit* e = LineEdit(); e && IsMasked()) e->setInputMask(QtInputMask(editMask_));
}

QString TCustomMaskEdit::EditText() const
{
    if (QLineEdit* e = LineEdit()) return e->displayText();
    return Text();
}

void TCustomMaskEdit::SetEditText(const QString& text) { SetText(text); }

void TCustomMaskEdit::ValidateEdit()
{
    if (!IsMasked()) return;
    if (QLineEdit* e = LineEdit(); e && !e->hasAcceptableInput()) ValidateError();
}

void TCustomMaskEdit::ValidateError() { throw EDBEditError(kMaskError); }

void TCustomMaskEdit::KeyPress(TKeyChar& key)
{
    if ((key >= 32 || key == 8 || key == 22 || key == 24) && !ReadOnly() && !EditCanModify()) {
        key = 0;
        return;
    }
    TCustomEdit::KeyPress(key);
}

void TCustomMaskEdit::KeyDown(TKey& key, TShiftState shift)
{
    TCustomEdit::KeyDown(key, shift);
    if (key == VK_DELETE && !ReadOnly() && !EditCanModify()) key = 0;
}

void TCustomMaskEdit::Dispatch(TMessage& m)
{
    if ((m.Msg == WM_CUT || m.Msg == WM_PASTE || m.Msg == WM_CLEAR || m.Msg == WM_UNDO) && !EditCanModify()) return;
    TCustomEdit::Dispatch(m);
}

}  // namespace vcl
