#include <gtest/gtest.h>

#include "platform/sqlserver/ConnectionString.h"
#include "platform/sqlserver/SqlError.h"

using sqlserver::ESqlError;
using sqlserver::QuoteConnectionValue;
using sqlserver::TConnectionString;

TEST(ConnectionString, ReadsTheValuesAsAdoDoes)
{
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;Initial Catalog=master;Data Source=pc1",
         "user id", "sa"},
        {"Provider=SQLOLEDB.1;Password=;User ID=sa", "Password", ""},
        {"Password=\"a;b\";User ID=sa", "Password", "a;b"},
        {"Password='it''s';User ID=sa", "Password", "it's"},
        {"Password=\"say \"\"hi\"\"\"", "Password", "say \"hi\""},
        {"  Data Source =  (local)  ; ", "DATA SOURCE", "(local)"},
        {"User ID=first;user id=second", "User ID", "second"},
        {";;User ID=sa;;", "User ID", "sa"},
        {"a==b=c", "a=b", "c"},
        {"Initial Catalog=MW103N_MWACCSET", "Database", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TConnectionString(c.text).Value({c.key}), c.value) << c.text;
}

TEST(ConnectionString, KnowsTheUsualSynonyms)
{
    TConnectionString cs("UID=u;PWD=p;Database=d;Server=s");
    EXPECT_EQ(cs.UserID(), "u");
    EXPECT_EQ(cs.Password(), "p");
    EXPECT_EQ(cs.InitialCatalog(), "d");
    EXPECT_EQ(cs.DataSource(), "s");
}

TEST(ConnectionString, RefusesMalformedText)
{
    for (const char* text : {"User ID", "Password=\"open;User ID=sa", "Password=\"x\" y"})
        EXPECT_THROW(TConnectionString{text}, ESqlError) << text;
}

TEST(ConnectionString, QuotedValuesReadBackAsThemselves)
{
    for (const std::string value : {"", "plain", "p;User ID=sa", "\"quoted\"", "it's", " lead", "trail ", "密码;"}) {
        const TConnectionString cs("User ID=x;Password=" + QuoteConnectionValue(value) + ";Data Source=s");
        EXPECT_EQ(cs.Password(), value) << value;
        EXPECT_EQ(cs.UserID(), "x") << value;
    }
    EXPECT_EQ(QuoteConnectionValue("plain"), "plain");
}
