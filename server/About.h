// The about boxes: a borderless window that is one large picture (from the picture pack
// "Pictpack.dll") with the version and the build date written over it, a hidden credits
// panel, and in TAboutForm a link to the licence agreement. The build's edition decides which
// box and which picture. GUI thread only.
#pragma once

#include <string>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

// The edition flags of the build.
struct TEditionFlags {
    bool A = false, B = false, C = false, D = false, E = false, F = false, G = false, H = false, I = false, K = false,
         L = false, M = false;
};

// What the about boxes show of the build.
struct TAboutBuild {
    std::string ProductTitle;
    std::string VersionNumber;  // "8.6"
    TEditionFlags Editions;
    // The executable whose last-write date is the build date.
    std::string ExeName;
};

// The picture of TAboutForm for an edition: that of its first flag in the order K, L, M, F,
// E, D, A, G, H, I; with none of them 5004, or 5007 for edition C.
int AboutPictureId(const TEditionFlags& editions);

// Loads picture id (type "BMP") of "Pictpack.dll" into the image; false, the image unchanged,
// when the library or the picture is missing. The library is unloaded again in every case.
bool LoadEditionPicture(vcl::TImage* image, int id);

// The date part of a file's last-write time as "yyyymmdd"; the empty text when the file
// cannot be found.
std::string BuildDateText(const std::string& fileName);

class TAboutForm : public vcl::TForm {
public:
    TAboutForm(vcl::TComponent* owner, const TAboutBuild& build);

    vcl::TImage* ProgramIcon;
    vcl::TLabel* Lab_Version;
    vcl::TLabel* lblBuildDate;
    vcl::TLabel* Label8;
    vcl::TPanel* Panel2;
    vcl::TLabel* Label1;

    // With Shift, Ctrl and Alt held the credits cover the box; otherwise the box closes.
    void ProgramIconClick(vcl::TObject* Sender);
    // The box closes as soon as it loses activation.
    void FormDeactivate(vcl::TObject* Sender);
    // Shows the licence agreement modally.
    void Label8Click(vcl::TObject* Sender);
};

class TAboutBox2 : public vcl::TForm {
public:
    TAboutBox2(vcl::TComponent* owner, const TAboutBuild& build);

    vcl::TImage* ProgramIcon;
    vcl::TLabel* ProductionLabel;
    vcl::TLabel* Lab_Version;
    vcl::TLabel* Lab_Serial;
    vcl::TLabel* Label8;
    vcl::TLabel* Label9;
    vcl::TPanel* Panel2;
    vcl::TLabel* Label1;

    void ProgramIconClick(vcl::TObject* Sender);
    void FormDeactivate(vcl::TObject* Sender);
};
