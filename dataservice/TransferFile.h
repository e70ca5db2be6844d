// The one "$Y$" temporary file of a request through which every rowset it moves passes, and
// the procedures that persist and load rowsets through it.
#pragma once

#include <string>

#include "platform/core/Classes.h"
#include "platform/core/TempFile.h"
#include "platform/db/ADODB.h"

// Made in the system temp folder when constructed (the empty file exists at once), deleted
// when destroyed; Delete may also be called earlier. Not copyable.
class TransferFile {
public:
    TransferFile() : file_("$Y$") {}

    const std::string& Name() const { return file_.Name(); }
    // Deletes the file; a file already gone is no error.
    void Delete() { file_.Delete(); }

    // Persists the dataset's recordset into the file in a format and gives the file's bytes.
    std::string Persist(vcl::TCustomADODataSet& dataset, vcl::TPersistFormat format, vcl::TMemoryStream& stream);
    // Writes bytes into the file (replacing it) and loads the dataset from it.
    void Load(vcl::TCustomADODataSet& dataset, const std::string& bytes, vcl::TMemoryStream& stream);

private:
    vcl::TTempFile file_;
};
