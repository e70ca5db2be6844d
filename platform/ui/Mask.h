// The masked edit: an edit whose input follows an edit mask in the library's syntax
// ("!999-0000;1;_": mask characters, whether literals are kept in Text, the blank character).
// Mask characters: 0 digit, 9 digit or blank, # digit, sign or blank, L letter, l letter or
// blank, A letter or digit, a letter, digit or blank, C any character, c any or blank,
// > upper case, < lower case, <> no case change, \ takes the next character literally, and
// ! ignored; any other character is a literal. GUI thread only.
#pragma once

#include "platform/ui/StdCtrls.h"

namespace vcl {

// Raised by ValidateEdit when the text does not fill the mask.
class EDBEditError : public Exception {
public:
    using Exception::Exception;
};

class TCustomMaskEdit : public TCustomEdit {
public:
    explicit TCustomMaskEdit(TComponent* owner);

    QString EditMask() const { return editMask_; }
    void SetEditMask(const QString& mask);
    bool IsMasked() const { return !editMask_.isEmpty(); }
    // The text as shown, literals and blanks included.
    QString EditText() const;
    void SetEditText(const QString& text);
    // Calls ValidateError when a masked text is incomplete.
    virtual void ValidateEdit();
    // The Qt input mask of a mask in the library's syntax.
    static QString QtInputMask(const QString& mask);

protected:
    void InitWidget() override;
    // Asked before the user changes the text; false refuses the change.
    virtual bool EditCanModify() { return true; }
    // Reports an incomplete masked text: raises EDBEditError "Invalid input value.  Use
    // escape key to abandon changes" (descendants may report it otherwise).
    virtual void ValidateError();
    void KeyPress(TKeyChar& key) override;
    void KeyDown(TKey& key, TShiftState shift) override;
    void Dispatch(TMessage& message) override;

private:
    QString editMask_;
};

class TMaskEdit : public TCustomMaskEdit {
public:
    using TCustomMaskEdit::TCustomMaskEdit;
};

}  // namespace vcl
