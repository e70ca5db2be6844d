// The mail package: one message file per mail in the outbox, header values kept on their own
// line, the password never written, and the scramble of the stored password undone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "packages/QB_Email/QB_Email.h"

namespace {

QStringList mailsIn(const QString& folder)
{
    QStringList out;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*")}, QDir::Files, QDir::Name)) {
        QFile file(folder + "/" + name);
        file.open(QIODevice::ReadOnly);
        out << QString::fromUtf8(file.readAll());
    }
    return out;
}

TEST(MailPackage, TheOutboxIsTempOutboxOfTheProgramFolderUnlessMwOutboxNamesOne)
{
    QTemporaryDir home;
    qputenv("MW_HOME", (home.path() + "/").toUtf8());
    qunsetenv("MW_OUTBOX");
    EXPECT_EQ(OutboxFolder(), home.path().toStdString() + "/Temp/outbox/");
    ASSERT_TRUE(SendMWEmail("a@b.cn", "smtp.b.cn", 25, "a", "pw", 1, "c@d.cn", "s", "body", "", false));
    EXPECT_EQ(mailsIn(home.path() + "/Temp/outbox").size(), 1);
    qputenv("MW_OUTBOX", (home.path() + "/elsewhere").toUtf8());
    EXPECT_EQ(OutboxFolder(), home.path().toStdString() + "/elsewhere/");
    qunsetenv("MW_OUTBOX");
    qunsetenv("MW_HOME");
}

TEST(MailPackage, HeaderValuesCannotStartHeadersOrPartsOfTheirOwn)
{
    QTemporaryDir outbox;
    qputenv("MW_OUTBOX", outbox.path().toUtf8());
    ASSERT_TRUE(SendMWEmail("a@b.cn\r\nBcc: spy@x.cn", "smtp.b.cn\nX-Evil: 1", 25, "acc", "topsecret", 1, "c@d.cn\r\nBcc: spy@x.cn",
                            "Hi\r\nBcc: spy@x.cn", "body\r\n--boundary\r\n", "", true));
    const QStringList mails = mailsIn(outbox.path());
    ASSERT_EQ(mails.size(), 1);
    EXPECT_FALSE(mails[0].contains("\r\nBcc:")) << mails[0].toStdString();
    EXPECT_FALSE(mails[0].contains("\nX-Evil:"));
    EXPECT_FALSE(mails[0].contains("topsecret"));
    EXPECT_TRUE(mails[0].contains("Subject: Hi  Bcc: spy@x.cn\r\n"));
    qunsetenv("MW_OUTBOX");
}

TEST(MailPackage, PasswordScramble)
{
    for (const std::string& p : {std::string(), std::string("a"), std::string("密码 with blanks"), std::string(40, 'x')})
        EXPECT_EQ(UnLockPassword(LockPassword(p)), p);
    EXPECT_NE(LockPassword("secret"), "secret");
    EXPECT_EQ(UnLockPassword("not hex!"), "");
    EXPECT_EQ(UnLockPassword("ABC"), "");
}

}  // namespace
