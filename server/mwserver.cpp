// mwserver: the tray server. One instance per user: a second start shows the first one's
// window and ends. Without a display it runs on the offscreen platform, and dialogs nobody
// answers (MW_DIALOG_ANSWERS) take their default button. SIGINT and SIGTERM stop the service
// as the operator's Yes would (every client gets "Quit") and end the program with 0; a start
// that fails (no catalogue) ends it with 1. The soft descriptor limit is raised to the hard
// one first.
#include <QString>

#include "platform/core/ServingHeap.h"
#include "platform/core/SysUtils.h"
#include "platform/ui/Forms.h"
#include "platform/win/Messages.h"
#include "platform/win/Registry.h"
#include "server/License.h"
#include "server/Serverform.h"
#include "server/Serverpublic.h"

namespace {

const char* const InterBaseKey = "SOFTWARE\\Borland\\InterBase\\CurrentVersion";

void ReadInterBaseFolder()
{
    try {
        vcl::TRegistry registry(win::KEY_READ);
        registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
        if (registry.OpenKeyReadOnly(InterBaseKey)) IBServerDirectory = registry.ReadString("ServerDirectory");
    } catch (const vcl::Exception&) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // First: the bounds on connections and pooled database connections derive from it.
    vcl::RaiseDescriptorLimit("mwserver");
    vcl::SetHeapForServing();  // before any thread: the heaps are set as the first one starts
    if (const win::HWND running = win::FindWindow(ServerWindowClass)) {
        win::PostMessage(running, MSG_ACTIVATE_INSTANCE, 0, 0);
        return 0;
    }
    ReadInterBaseFolder();

    vcl::TApplication application(argc, argv);
    application.ShowMainForm = false;
    application.Initialize();
    application.Icon()->LoadFromResourceName(nullptr, "STOP");
    application.SetTitle(QStringLiteral("MWServer"));
    TMwServerForm* form = nullptr;
    application.OnEndRequest = [&form](vcl::TObject*, int) {
        if (form) form->StopForEnd();
        vcl::Application->Terminate();
    };
    try {
        form = application.CreateForm<TMwServerForm>();
        application.CreateForm<TLicenseForm>();
        application.Run();
    } catch (...) {
        application.HandleException(nullptr);
        return 1;
    }
    return form->CatalogueOpened ? 0 : 1;
}
