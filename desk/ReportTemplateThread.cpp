/*
 * Loads a template file into the row that already exists for its report id and tells another
 * window when that did not work. Execute runs store(), which turns a failure into false; the
 * message is posted only then, while a success is just journalled.
 */
#include "desk/ReportTemplateThread.h"

#include <memory>

#include "dataclient/webdb.h"
#include "desk/DeskJournal.h"
#include "shellcommands/ShellMessages.h"
#include "packages/QB_Public/QB_Public.h"
#include "platform/core/Windows.h"
#include "platform/db/DB.h"
#include "platform/win/Messages.h"

using namespace vcl;

namespace {

const char* const SNotABlob = "The field data of table report holds no template";

}  // namespace

TMyThread::TMyThread(int reportId, win::HWND notifyWindow) : FReportID(reportId), FNotifyWindow(notifyWindow) {}

TMyThread::~TMyThread() = default;

std::string TMyThread::Statement(int reportId) { return "select rptid,data from report where rptid=" + std::to_string(reportId); }

bool TMyThread::store()
{
    // Every failure counts, the connection and the open too: the report program waits for
    // word of a template that did not arrive.
    try {
        std::unique_ptr<TClientQuery> query(CreateAutoQuery(nullptr, Statement(FReportID), false));
        query->Open();
        // A missing row counts as a failure: the template replaces the data of an existing row and
        // no row is inserted.
        if (query->RecordCount() <= 0) return false;
        auto* data = dynamic_cast<TBlobField*>(query->FieldByName("data"));
        // The cast gives null for a column that is no blob; raising here puts that case into the
        // journal like the others caught below.
        if (!data) throw Exception(SNotABlob);
        query->Edit();
        data->LoadFromFile(g_asTempDirectory + std::to_string(FReportID) + ".zrp");
        query->Post();
        query->UpdateBatch(arAll);
        query->Close();
        return true;
    } catch (const std::exception& e) {
        desk::JournalEvent("report template not stored", std::to_string(FReportID), e.what());
        return false;
    }
}

void TMyThread::Execute()
{
    // Declared ahead of store(), so it outlives the query made there.
    win::TComApartment com;
    if (store()) {
        desk::JournalEvent("report template stored", std::to_string(FReportID));
        return;
    }
    win::PostMessage(FNotifyWindow, desk::MSG_REPORT_NOTIFY, desk::ReportTemplateNotStored, 0);
}
