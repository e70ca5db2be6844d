// The one "$Y$" temporary file of a request through which every rowset it moves passes, and
// the procedures that persist and load rowsets through it.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/TempFile.h"
#include "platform/db/ADODB.h"

// Made in the system temp folder when constructed (the empty file exists at once), deleted
// when destroyed; Delete may also be called earlier. Not copyable.
//
// Each rowset's bytes are copied no more than the file needs: persisting writes the bytes the
// dataset made into the file and gives those same bytes on (they are what the file holds, in
// this request's own file, so reading them back would only copy them again); loading writes
// the received bytes straight into the file, which the dataset then reads in place.
class TransferFile {
public:
    TransferFile() : file_("$Y$") {}

    const std::string& Name() const { return file_.Name(); }
    // Deletes the file; a file already gone is no error.
    void Delete() { file_.Delete(); }

    // Persists the dataset's recordset into the file in a format and gives the file's bytes.
    std::string Persist(vcl::TCustomADODataSet& dataset, vcl::TPersistFormat format);
    // Persists a recordset in the binary form into memory of its exact size at out (a reply
    // being laid out), then the file takes those bytes.
    void PersistInto(const vcl::Recordset& recordset, char* out, size_t size);
    // Writes bytes into the file (replacing it) and loads the dataset from it.
    void Load(vcl::TCustomADODataSet& dataset, std::string_view bytes);

private:
    vcl::TTempFile file_;
};
