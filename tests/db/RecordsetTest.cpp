#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/db/RowStore.h"

using namespace vcl;

namespace {

RecordsetPtr makeRecordset(int rows)
{
    TColumnInfo id{"ID", ftInteger};
    id.Key = true;
    id.Nullable = false;
    TColumnInfo name{"Name", ftString, 20};
    TColumnInfo qty{"Qty", ftInteger};
    RecordsetPtr rs = Recordset::Create({id, name, qty});
    TRowAppender a(*rs);
    for (int i = 1; i <= rows; ++i) {
        a.BeginRow();
        a.SetInt32(0, i);
        a.SetText(1, "n" + std::to_string(i));
        if (i % 2 == 0) a.SetInt32(2, i * 10);
        a.EndRow();
    }
    rs->MoveFirst();
    return rs;
}

std::vector<int> ids(Recordset& rs)
{
    std::vector<int> out;
    for (RowId r : rs.VisibleRows()) out.push_back(rs.RowValue(r, 0).ToInt32());
    return out;
}

}  // namespace

TEST(Recordset, StatusWordAndOriginalValuesFollowChanges)
{
    RecordsetPtr rs = makeRecordset(4);
    const std::vector<RowId> rows = rs->VisibleRows();

    EXPECT_EQ(rs->RowStatus(rows[0]), adRecUnmodified);
    rs->WriteRowValue(rows[0], 1, Variant("changed"));
    rs->WriteRowValue(rows[0], 1, Variant("again"));
    EXPECT_EQ(rs->RowStatus(rows[0]), adRecModified);
    EXPECT_EQ(rs->RowOriginalValue(rows[0], 1).ToString(), "n1");  // kept from the first change
    EXPECT_EQ(rs->RowValue(rows[0], 1).ToString(), "again");
    EXPECT_TRUE(rs->RowValueChanged(rows[0], 1));
    EXPECT_FALSE(rs->RowValueChanged(rows[0], 0));

    const RowId added = rs->InsertRow(rows[2]);
    rs->WriteRowValue(added, 0, Variant(99));
    rs->WriteRowValue(added, 0, Variant(100));
    EXPECT_EQ(rs->RowStatus(added), adRecNew);  // a new row that is modified stays new
    EXPECT_TRUE(rs->RowOriginalValue(added, 0).IsNull());

    rs->WriteRowValue(rows[1], 2, Variant::Null());
    rs->DeleteRow(rows[1]);  // modified, then deleted: the deletion of the original row
    EXPECT_EQ(rs->RowStatus(rows[1]), adRecDeleted);
    EXPECT_EQ(rs->RowOriginalValue(rows[1], 2).ToInt32(), 20);

    EXPECT_EQ(ids(*rs), (std::vector<int>{1, 100, 3, 4}));
    EXPECT_EQ(rs->PendingCount(), 3);

    rs->SetFilterGroup(adFilterPendingRecords);
    EXPECT_EQ(ids(*rs), (std::vector<int>{1, 2, 100}));
    EXPECT_EQ(rs->AbsolutePosition(), 1);
    EXPECT_EQ(rs->Status(), adRecModified);

    // Applying: new and modified rows become unchanged, deleted rows go.
    rs->UpdateBatch();
    EXPECT_EQ(rs->RecordCount(), 0);
    rs->SetFilterGroup(adFilterNone);
    EXPECT_EQ(ids(*rs), (std::vector<int>{1, 100, 3, 4}));
    EXPECT_FALSE(rs->RowExists(rows[1]));
    EXPECT_EQ(rs->RowStatus(rows[0]), adRecUnmodified);
    EXPECT_EQ(rs->RowOriginalValue(rows[0], 1).ToString(), "again");
}

TEST(Recordset, CancelBatchRestoresEveryRow)
{
    RecordsetPtr rs = makeRecordset(3);
    const std::vector<RowId> rows = rs->VisibleRows();
    rs->WriteRowValue(rows[0], 1, Variant("x"));
    rs->DeleteRow(rows[2]);
    const RowId added = rs->InsertRow(kNoRow);
    rs->WriteRowValue(added, 0, Variant(7));
    rs->CancelBatch();
    EXPECT_EQ(ids(*rs), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rs->RowValue(rows[0], 1).ToString(), "n1");
    EXPECT_EQ(rs->PendingCount(), 0);
    EXPECT_FALSE(rs->RowExists(added));
}

TEST(Recordset, CursorPositionsAndEnds)
{
    RecordsetPtr rs = makeRecordset(3);
    EXPECT_FALSE(rs->Bof());
    EXPECT_EQ(rs->AbsolutePosition(), 1);
    rs->Move(5);
    EXPECT_TRUE(rs->Eof());
    EXPECT_EQ(rs->AbsolutePosition(), adPosEOF);
    EXPECT_THROW(rs->MoveNext(), EOleException);
    EXPECT_THROW(rs->Value(0), EOleException);
    rs->MovePrevious();
    EXPECT_EQ(rs->Value(0).ToInt32(), 3);
    rs->SetAbsolutePosition(2);
    EXPECT_EQ(rs->Value(0).ToInt32(), 2);
    EXPECT_THROW(rs->SetAbsolutePosition(4), EOleException);

    // Deleting the current row leaves the cursor between its neighbours.
    rs->DeleteRow(rs->CurrentRow());
    EXPECT_EQ(rs->CurrentRow(), kNoRow);
    EXPECT_FALSE(rs->Eof());
    rs->MoveNext();
    EXPECT_EQ(rs->Value(0).ToInt32(), 3);

    RecordsetPtr empty = makeRecordset(0);
    EXPECT_TRUE(empty->Bof());
    EXPECT_TRUE(empty->Eof());
    EXPECT_EQ(empty->RecordCount(), 0);
}

TEST(Recordset, CriteriaFilters)
{
    RecordsetPtr rs = makeRecordset(10);
    struct Case {
        const char* criteria;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"ID > 7", {8, 9, 10}},
        {"[Qty] >= 60 AND Qty < 100", {6, 8}},
        {"name = 'N3' OR (ID = 10 AND Qty = 100)", {3, 10}},
        {"Qty = NULL AND ID <= 3", {1, 3}},
        {"Name LIKE 'n1*'", {1, 10}},
        {"NOT ID <> 4", {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.criteria);
        rs->SetFilter(c.criteria);
        EXPECT_EQ(ids(*rs), c.ids);
        EXPECT_EQ(rs->Value(0).ToInt32(), c.ids.front());
    }
    rs->SetFilter("ID > 8");
    rs->WriteRowValue(rs->CurrentRow(), 0, Variant(1));  // a change takes the row out of the view
    EXPECT_EQ(ids(*rs), (std::vector<int>{10}));
    EXPECT_THROW(rs->SetFilter("Missing = 1"), EOleException);
    EXPECT_THROW(rs->SetFilter("ID = "), EOleException);
    rs->SetFilter("");
    EXPECT_EQ(rs->RecordCount(), 10);
}

TEST(Recordset, ClonesShareRowsButNotCursorsOrFilters)
{
    RecordsetPtr rs = makeRecordset(3);
    RecordsetPtr clone = rs->Clone();
    rs->SetAbsolutePosition(3);
    EXPECT_EQ(clone->AbsolutePosition(), 1);
    clone->SetValue(1, Variant("via clone"));
    clone->SetFilterGroup(adFilterPendingRecords);
    EXPECT_EQ(clone->RecordCount(), 1);
    EXPECT_EQ(rs->RecordCount(), 3);
    rs->SetAbsolutePosition(1);
    EXPECT_EQ(rs->Value(1).ToString(), "via clone");
    EXPECT_EQ(rs->Status(), adRecModified);
}

TEST(Recordset, BookmarksStayWithTheirRows)
{
    RecordsetPtr rs = makeRecordset(3);
    const std::vector<RowId> rows = rs->VisibleRows();
    const RowId first = rs->InsertRow(rows[0]);
    EXPECT_EQ(rs->RowPosition(rows[0]), 2);
    EXPECT_LT(rs->CompareRows(first, rows[0]), 0);
    EXPECT_GT(rs->CompareRows(rows[2], rows[1]), 0);
    rs->SetCurrentRow(rows[2]);
    EXPECT_EQ(rs->Value(0).ToInt32(), 3);
    rs->DeleteRow(first);
    EXPECT_FALSE(rs->RowExists(first));
    EXPECT_EQ(rs->RowPosition(rows[2]), 3);
}

TEST(Recordset, FurtherResultSetsComeOutOnceEach)
{
    RecordsetPtr rs = makeRecordset(1);
    rs->AppendNextRecordset(makeRecordset(2));
    rs->AppendNextRecordset(makeRecordset(3), 4);
    rs->SetFinalRecordsAffected(7);
    int affected = 42;
    EXPECT_EQ(rs->NextRecordset(affected)->RecordCount(), 2);
    EXPECT_EQ(affected, -1) << "no count came before it";
    EXPECT_EQ(rs->NextRecordset(affected)->RecordCount(), 3);
    EXPECT_EQ(affected, 4);
    EXPECT_EQ(rs->NextRecordset(affected), nullptr);
    EXPECT_EQ(affected, 7) << "the counts after the last result set";
    EXPECT_EQ(rs->NextRecordset(affected), nullptr);
    EXPECT_EQ(affected, -1);
}

TEST(Recordset, ResolverAppliesRowsAndLeavesFailuresPending)
{
    struct FailSecond : TBatchResolver {
        std::vector<int> seen;
        void ApplyUpdates(Recordset& rs, const std::vector<RowId>& rows) override
        {
            for (RowId r : rows) {
                seen.push_back(rs.RowStatus(r));
                if (seen.size() == 2) throw EOleException("无法为更新定位行。", int32_t(0x80040E38));
                rs.AcceptRow(r);
            }
        }
    };
    RecordsetPtr rs = makeRecordset(3);
    auto resolver = std::make_shared<FailSecond>();
    rs->SetResolver(resolver);
    const std::vector<RowId> rows = rs->VisibleRows();
    rs->WriteRowValue(rows[0], 1, Variant("a"));
    rs->DeleteRow(rows[1]);
    rs->InsertRow(kNoRow);
    EXPECT_THROW(rs->UpdateBatch(), EOleException);
    EXPECT_EQ(resolver->seen, (std::vector<int>{adRecModified, adRecDeleted}));
    EXPECT_EQ(rs->PendingCount(), 2);
    EXPECT_EQ(rs->RowStatus(rows[0]), adRecUnmodified);
}

TEST(Recordset, BigStoresReuseTheBlocksLetGoBefore)
{
    // Stores of megabytes: the second takes the first one's blocks; values must not mix.
    auto fill = [](int rows, char letter) {
        RecordsetPtr rs = Recordset::Create({TColumnInfo{"ID", ftInteger}, TColumnInfo{"Text", ftString, 64}});
        TRowAppender a(*rs);
        for (int i = 0; i < rows; ++i) {
            a.BeginRow();
            a.SetInt32(0, i);
            a.SetText(1, std::string(40, letter) + std::to_string(i));
            a.EndRow();
        }
        return rs;
    };
    for (int round = 0; round < 3; ++round) {
        const char letter = static_cast<char>('a' + round);
        RecordsetPtr rs = fill(60000 + round * 5000, letter);
        const std::vector<RowId>& rows = rs->AllRows();
        ASSERT_EQ(rows.size(), static_cast<size_t>(60000 + round * 5000));
        for (size_t i = 0; i < rows.size(); i += 997) {
            EXPECT_EQ(rs->RowValue(rows[i], 0), Variant(static_cast<int>(i)));
            EXPECT_EQ(rs->RowValue(rows[i], 1).ToString(), std::string(40, letter) + std::to_string(i));
        }
        rs->WriteRowValue(rows.back(), 1, Variant("changed"));  // originals grow too
        EXPECT_EQ(rs->RowOriginalValue(rows.back(), 1).ToString(),
                  std::string(40, letter) + std::to_string(rows.size() - 1));
    }
    ReleaseSpareMemory();
}

TEST(Recordset, SpareBlocksServeEveryThreadAndStayUnderOneCap)
{
    // Four workers each let go of 48 MiB: a query on another thread finds warm blocks, and
    // the process keeps no more than the cap however many threads let go.
    ReleaseSpareMemory();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([] {
            for (int i = 0; i < 6; ++i) {
                size_t size = 0;
                void* block = spare::Map(size_t(8) << 20, size);
                spare::Give(block, size);
            }
        });
    for (auto& t : workers) t.join();
    size_t kept = 0, size = 0;
    while (void* taken = spare::Take(0, size)) {
        kept += size;
        spare::Unmap(taken, size);
    }
    EXPECT_EQ(kept, spare::kSpareBytes);
}

TEST(Recordset, SpareBlocksPastTheCapKeepTheLargestWhateverTheOrder)
{
    // Eight 8 MiB blocks and four of 2 MiB, 72 MiB against the 64 MiB cap, given back in two
    // orders (as concurrent queries end in any): both keep the eight large ones, so what a
    // server holds at rest does not depend on which query ended last.
    constexpr size_t MiB = size_t(1) << 20;
    std::vector<size_t> smallFirst(4, 2 * MiB);
    smallFirst.insert(smallFirst.end(), 8, 8 * MiB);
    const std::vector<size_t> largeFirst(smallFirst.rbegin(), smallFirst.rend());
    for (const std::vector<size_t>& order : {smallFirst, largeFirst}) {
        ReleaseSpareMemory();
        for (size_t bytes : order) {
            size_t size = 0;
            void* block = spare::Map(bytes, size);
            spare::Give(block, size);
        }
        std::vector<size_t> kept;
        size_t size = 0;
        while (void* taken = spare::Take(0, size)) {
            kept.push_back(size);
            spare::Unmap(taken, size);
        }
        EXPECT_EQ(kept, std::vector<size_t>(8, 8 * MiB));
    }
}
