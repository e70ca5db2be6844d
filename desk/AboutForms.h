// The windows that show the product: the start-up splash, the about box, the edition about
// box of the Barter edition and the agreement viewer. Their pictures are BMP resources of
// Pictpack.dll by integer id, chosen by the edition. GUI thread only.
#pragma once

#include <string>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

// Loads the picture of that id from Pictpack.dll (loaded for the call only) into the image;
// false when the library, the resource or the bitmap cannot be had.
bool LoadEditionPicture(vcl::TImage* image, int resourceId);

// The picture ids of the edition that the predicates name.
int SplashPictureId();
int AboutPictureId();
int EditionAboutPictureId();

// A file's last-write date: "yyyymmdd", or "" when the file cannot be found. The build date
// of the about boxes is the program file's.
std::string BuildDateOf(const std::string& fileName);
std::string ProgramBuildDate();

class TSplashForm : public vcl::TForm {
public:
    explicit TSplashForm(vcl::TComponent* owner);
    vcl::TPanel* Panel1 = nullptr;
    vcl::TImage* Image1 = nullptr;
    // The picture shown; 0 when none could be loaded (the window stays empty).
    int PictureId() const { return pictureId_; }

private:
    int pictureId_ = 0;
};

// What both about boxes are: a borderless 587 x 398 box of the edition's picture. A click on
// the picture with Shift, Ctrl and Alt held shows the credits; any other click, or losing the
// activation, closes the box. Shown modeless, it frees itself when closed; closed while one of
// its own handlers runs (the agreement's modal window takes the activation), it hides and is
// freed once that handler has returned.
class TProductBox : public vcl::TForm {
public:
    vcl::TImage* ProgramIcon = nullptr;
    vcl::TPanel* Panel2 = nullptr;
    // The picture shown; 0 when none could be loaded (the design's picture stays).
    int PictureId() const { return pictureId_; }

    void ProgramIconClick(vcl::TObject* Sender);
    void FormDeactivate(vcl::TObject* Sender);

protected:
    TProductBox(vcl::TComponent* owner, const char* name);
    // After the box's own labels: the credits over them, the size, the picture of that id.
    void Finish(int pictureId);

    // Held by a handler of the box while it runs: a close meanwhile frees the box only after
    // the last such handler has returned.
    class THandlerScope {
    public:
        explicit THandlerScope(TProductBox& box) : box_(box) { ++box_.handlersRunning_; }
        ~THandlerScope();
        THandlerScope(const THandlerScope&) = delete;
        THandlerScope& operator=(const THandlerScope&) = delete;

    private:
        TProductBox& box_;
    };

private:
    int pictureId_ = 0;
    vcl::TShiftState clickShift_;
    int handlersRunning_ = 0;
    bool releaseWhenIdle_ = false;
};

class TAboutBox : public TProductBox {
public:
    explicit TAboutBox(vcl::TComponent* owner);
    ~TAboutBox() override;
    vcl::TLabel* Lab_Version = nullptr;
    vcl::TLabel* lblBuildDate = nullptr;
    vcl::TLabel* Label5 = nullptr;
    vcl::TLabel* Label8 = nullptr;

    // The agreement, modally.
    void Label8Click(vcl::TObject* Sender);
};

class TAboutBox2 : public TProductBox {
public:
    // Raises the conversion error when the version text is no number.
    explicit TAboutBox2(vcl::TComponent* owner);
    ~TAboutBox2() override;
    vcl::TLabel* ProductionLabel = nullptr;
    vcl::TLabel* Lab_Version = nullptr;
    vcl::TLabel* Lab_Serial = nullptr;
    vcl::TLabel* Label8 = nullptr;
    vcl::TLabel* Label9 = nullptr;
    vcl::TLabel* Label5 = nullptr;
};

class TLicenseForm : public vcl::TForm {
public:
    explicit TLicenseForm(vcl::TComponent* owner);
    vcl::TMemo* Memo1 = nullptr;
    vcl::TPanel* Panel1 = nullptr;
    vcl::TButton* btnOk = nullptr;
    void btnOkClick(vcl::TObject* Sender);
};

// The form variables.
extern TSplashForm* SplashForm;
extern TAboutBox* AboutBox;
extern TAboutBox2* AboutBox2;
