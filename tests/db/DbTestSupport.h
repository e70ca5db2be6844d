// Shared fixtures of the data-access tests: a temporary folder, and datasets filled with
// numbered rows.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/db/ADODB.h"
#include "platform/db/DBClient.h"

namespace dbtest {

// A fresh folder under the system temp folder, removed with the fixture.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mwdb-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// An open dataset with columns ID (integer key) and NAME (string 20) and `rows` rows whose
// ID is 1..rows and NAME "row <id>", none of them pending.
template <typename DataSet>
void FillNumbered(DataSet& ds, int rows)
{
    ds.FieldDefs().Clear();
    ds.FieldDefs().Add("ID", vcl::ftInteger, 0, true);
    ds.FieldDefs().Add("NAME", vcl::ftString, 20);
    ds.CreateDataSet();
    for (int i = 1; i <= rows; ++i) ds.AppendRecord({i, "row " + std::to_string(i)});
    for (vcl::RowId row : ds.Recordset()->PendingRows()) ds.Recordset()->AcceptRow(row);
    ds.First();
}

}  // namespace dbtest
