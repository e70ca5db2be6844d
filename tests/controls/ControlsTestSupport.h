// Shared pieces of the controls' tests: a shown form per test, client datasets with typed
// fields, and a SQL server instance in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <QTest>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "controls/DBGridEh.h"
#include "platform/db/ADODB.h"
#include "platform/db/DBClient.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "tests/controls/ErrorOf.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace controlstest {

using ctltest::ErrorOf;

// Lets the event loop deliver what is posted (deferred layouts, paints).
inline void ProcessEvents()
{
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The widget's pixels as painted now (overlays included).
inline QImage Pixels(QWidget* widget)
{
    ProcessEvents();
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A field of a client dataset made in code.
struct TFieldSpec {
    std::string name;
    vcl::TFieldType type;
    int size = 0;
};

// An open client dataset with those fields and no rows; rows are appended with Add.
class TTestData {
public:
    explicit TTestData(std::initializer_list<TFieldSpec> fields, vcl::TComponent* owner = nullptr)
        : dataSet(new vcl::TClientDataSet(owner)), source(new vcl::TDataSource(owner))
    {
        for (const TFieldSpec& f : fields) dataSet->FieldDefs().Add(f.name, f.type, f.size);
        dataSet->CreateDataSet();
        dataSet->LogChanges = false;
        source->SetDataSet(dataSet);
    }
    ~TTestData()
    {
        if (!source->Owner()) vcl::Free(source);
        if (!dataSet->Owner()) vcl::Free(dataSet);
    }
    TTestData(const TTestData&) = delete;
    TTestData& operator=(const TTestData&) = delete;

    void Add(std::initializer_list<vcl::Variant> values) { dataSet->AppendRecord(values); }

    vcl::TClientDataSet* dataSet;
    vcl::TDataSource* source;
};

// Kinds (ID, NAME) and orders whose KIND_NAME looks its kind up, both open, owned by owner.
struct TLookupData {
    vcl::TClientDataSet* kinds;
    vcl::TClientDataSet* orders;
    vcl::TStringField* kindName;
    TLookupData(vcl::TComponent* owner, std::initializer_list<TFieldSpec> orderFields)
        : kinds(new vcl::TClientDataSet(owner)), orders(new vcl::TClientDataSet(owner)), kindName(new vcl::TStringField(orders))
    {
        kinds->FieldDefs().Add("ID", vcl::ftInteger);
        kinds->FieldDefs().Add("NAME", vcl::ftString, 10);
        kinds->CreateDataSet();
        for (const TFieldSpec& f : orderFields) orders->FieldDefs().Add(f.name, f.type, f.size);
        for (int i = 0; i < orders->FieldDefs().Count(); ++i) orders->FieldDefs()[i].CreateField(orders, orders);
        kindName->SetFieldName("KIND_NAME");
        kindName->SetFieldKind(vcl::fkLookup);
        kindName->LookupDataSet = kinds;
        kindName->KeyFields = "KIND";
        kindName->LookupKeyFields = "ID";
        kindName->LookupResultField = "NAME";
        kindName->SetDataSet(orders);
        orders->CreateDataSet();
    }
};

// A shown form of 400 x 300 per test, freed after it.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vcl::TDialogScript::Reset();
        form = new vcl::TForm(vcl::Application);
        form->SetBounds(20, 20, 400, 300);
    }
    void TearDown() override
    {
        vcl::Free(form);
        ProcessEvents();
        vcl::TDialogScript::Reset();
    }
    // A grid filling a client area of the given height (and 360 wide), shown on the form.
    controls::TCustomDBGridEh* ShowGrid(int clientHeight, controls::TCustomDBGridEh* grid = nullptr)
    {
        if (!grid) grid = new controls::TCustomDBGridEh(form);
        grid->SetParent(form);
        grid->SetBounds(0, 0, 360, clientHeight);
        form->Show();
        ProcessEvents();
        // The border takes its part; the client area gets the height asked for.
        grid->SetBounds(0, 0, 360, clientHeight + (grid->Height() - grid->ClientHeight()));
        ProcessEvents();
        return grid;
    }

    // ShowGrid over source, with the form the active window and the grid focused, so that keys
    // reach the grid.
    controls::TCustomDBGridEh* ShowFocusedGrid(vcl::TDataSource* source, int clientHeight = 300)
    {
        controls::TCustomDBGridEh* grid = ShowGrid(clientHeight);
        grid->SetDataSource(source);
        QWidget* window = form->Widget();
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        grid->SetFocus();
        ProcessEvents();
        return grid;
    }

    vcl::TForm* form = nullptr;
};

// A SQL server instance in a temporary folder with the database "Shop", made the process's
// default instance while the object lives.
class TSqlInstance {
public:
    TSqlInstance()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "mwctl-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        ::setenv("MW_SQL_ROOT", (folder_ + "/server").c_str(), 1);
        master_ = Connect("master");
        master_->Execute("create database Shop");
        shop_ = Connect("Shop");
    }
    ~TSqlInstance()
    {
        shop_.reset();
        master_.reset();
        ::unsetenv("MW_SQL_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    TSqlInstance(const TSqlInstance&) = delete;
    TSqlInstance& operator=(const TSqlInstance&) = delete;

    vcl::TADOConnection* Shop() const { return shop_.get(); }
    void Execute(const std::string& sql) { shop_->Execute(sql); }

private:
    static std::string hostName()
    {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        return host;
    }
    std::unique_ptr<vcl::TADOConnection> Connect(const std::string& database)
    {
        auto c = std::make_unique<vcl::TADOConnection>();
        c->LoginPrompt = false;
        c->SetConnectionString("Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;Initial Catalog=" +
                               database + ";Data Source=" + hostName());
        c->Open();
        return c;
    }

    std::string folder_;
    std::unique_ptr<vcl::TADOConnection> master_;
    std::unique_ptr<vcl::TADOConnection> shop_;
};

}  // namespace controlstest
