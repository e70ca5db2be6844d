// The main form's side of the features that live in units of their own: the catalogue
// (TAccSetCatalogue), the Internet domain (TDomainFeature), the about boxes, the online-users
// window (TOnLineForm) and the login log (TLogForm).
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/ui/Dialogs.h"
#include "server/About.h"
#include "server/AccSetCatalogue.h"
#include "server/Loginlog.h"
#include "server/Onlineusers.h"
#include "server/Serverform.h"
#include "server/Servermacro.h"
#include "server/Serverpublic.h"

using namespace vcl;

namespace {

// The setting that shortens the catalogue's two pauses (tests set 0).
const char* const CataloguePauseVariable = "MW_CATALOGUE_PAUSE_MS";
constexpr unsigned DefaultCataloguePause = 3000;

unsigned CataloguePause()
{
    const char* text = std::getenv(CataloguePauseVariable);
    unsigned ms = 0;
    if (!text || std::from_chars(text, text + std::strlen(text), ms).ec != std::errc()) return DefaultCataloguePause;
    return ms;
}

}  // namespace

// ---- The catalogue -----------------------------------------------------------------------

bool TMwServerForm::OpenAccSetDatabase()
{
    std::lock_guard catalogueLock(CatalogueLock());
    if (!catalogue_) {
        catalogue_ = std::make_unique<TAccSetCatalogue>(
            *AccSetDB, *ConnectionPool,
            TCatalogueEnvironment{{SqlServerName, SqlLoginName, SqlLoginPassword, SqlDatabaseName},
                                  DataDirectory,
                                  TemplateDirectory,
                                  BackupDirectory,
                                  DatabasePrefix,
                                  servermacro::GetProductNumber(),
                                  CataloguePause(),
                                  [this](const std::string& name) { return ReadScrambledValue(name); },
                                  [this](const std::string& text, const std::string& name) {
                                      return WriteScrambledValue(text, name);
                                  }});
    }
    CatalogueOpened = catalogue_->OpenAccSetDatabase();
    return CatalogueOpened;
}

std::string TMwServerForm::BuildConnectionString(const std::string& server, const std::string& user,
                                                 const std::string& provider, const std::string& database,
                                                 const std::string& password)
{
    return TAccSetCatalogue::BuildConnectionString(server, user, provider, database, password);
}

std::string TMwServerForm::CatalogueConnectionString()
{
    return BuildConnectionString(SqlServerName, SqlLoginName, "SQLOLEDB.1", SqlDatabaseName, SqlLoginPassword);
}

// ---- The Internet domain -----------------------------------------------------------------

TDomainSettings TMwServerForm::DomainSettings()
{
    return {ServerDomain, DomainKey, EnterSessionLock, LeaveSessionLock, DomainServiceHost, DomainServicePort};
}

void TMwServerForm::ShowDomainState() { domain_->ShowDomainState(); }

void TMwServerForm::btnRegisterDomainClick(TObject* sender) { domain_->btnRegisterDomainClick(sender); }

void TMwServerForm::btnRestoreDomainClick(TObject* sender) { domain_->btnRestoreDomainClick(sender); }

// ---- The about box -----------------------------------------------------------------------

void TMwServerForm::N17Click(TObject*)
{
    using namespace servermacro;
    const TAboutBuild build{ProductTitle,
                            VersionNumber,
                            {IsEditionA(), IsEditionB(), IsEditionC(), IsEditionD(), IsEditionE(), IsEditionF(),
                             IsEditionG(), IsEditionH(), IsEditionI(), IsEditionK(), IsEditionL(), IsEditionM()},
                            Application->ExeName().toStdString()};
    TCustomForm* box = IsEditionB() ? static_cast<TCustomForm*>(new TAboutBox2(this, build))
                                    : static_cast<TCustomForm*>(new TAboutForm(this, build));
    box->Show();
}

// ---- The online users and the login log ---------------------------------------------------

namespace {

const char* const TextClearWhileRunning = "服务器已启动,请暂停服务器再清空！";
const char* const TextClearQuestion = "是否确定删除所有登录日记！";
const char* const TextClearCaptionEnd = "服务器";
const char* const SqlClearLog = " delete from dbo.LOGIN ";

// Shows a window made by make modally and frees it (also when showing raises).
template <typename F>
void ShowModalWindow(F&& make)
{
    std::unique_ptr<TCustomForm, void (*)(TCustomForm*)> window(make(), [](TCustomForm* form) { vcl::Free(form); });
    window->ShowModal();
}

}  // namespace

void TMwServerForm::btnClientsClick(TObject*)
{
    // The registration ends once the window is freed, also when showing it raised.
    struct TRegistration {
        TOnLineForm*& slot;
        ~TRegistration() { slot = nullptr; }
    } registration{onlineForm_};
    ShowModalWindow([this] {
        onlineForm_ = new TOnLineForm(Application, *this);
        return onlineForm_;
    });
}

void TMwServerForm::btnLogClick(TObject*)
{
    ShowModalWindow([this] { return new TLogForm(Application, *this); });
}

void TMwServerForm::N21Click(TObject*) { ClearLoginLog(); }

bool TMwServerForm::ClearLoginLog()
{
    if (running_) {
        ShowServerMessage(TextClearWhileRunning);
        return false;
    }
    const QString caption = QString::fromStdString(ProductTitle) + QString::fromUtf8(TextClearCaptionEnd);
    if (win::MessageBox(this, QString::fromUtf8(TextClearQuestion), caption, win::MB_OKCANCEL | win::MB_DEFBUTTON2) ==
        win::IDOK) {
        std::lock_guard catalogue(CatalogueLock());
        int affected = 0;
        AccSetDB->Execute(SqlClearLog, affected);
    }
    return true;
}
