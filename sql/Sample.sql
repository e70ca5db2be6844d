-- The demonstration account set. Text columns ignore case, as SQL Server's default
-- collation.

CREATE TABLE SysInfo (
    ItemName  varchar(50)  COLLATE NOCASE NOT NULL PRIMARY KEY,
    ItemValue varchar(200) COLLATE NOCASE
);

INSERT INTO SysInfo (ItemName, ItemValue) VALUES
    ('CorpName',  '演示账套'),
    ('StartYear', '2024'),
    ('StartMonth', '1');

-- The opening balances and the profit-and-loss carry of the account set; starting the account
-- set clears both.
CREATE TABLE Balance (
    SubjectID varchar(20) COLLATE NOCASE NOT NULL,
    AccYear   int,
    AccMonth  int,
    Debit     decimal(18, 2),
    Credit    decimal(18, 2)
);
INSERT INTO Balance (SubjectID, AccYear, AccMonth, Debit, Credit) VALUES
    ('1001', 2024, 1, 1200.00, 0),
    ('2001', 2024, 1, 0, 1200.00);

CREATE TABLE ProfitLoss (
    SubjectID varchar(20) COLLATE NOCASE NOT NULL,
    AccYear   int,
    AccMonth  int,
    Amount    decimal(18, 2)
);
INSERT INTO ProfitLoss (SubjectID, AccYear, AccMonth, Amount) VALUES ('5101', 2024, 1, 300.00);

-- What the business functions of the start wrote, step by step.
CREATE TABLE AccSetSteps (
    StepID INTEGER PRIMARY KEY AUTOINCREMENT,
    Step   varchar(40)  COLLATE NOCASE,
    Note   varchar(100) COLLATE NOCASE
);

-- The state of the account set's start.
CREATE TABLE AccSetInfo (
    ItemName  varchar(50)  COLLATE NOCASE NOT NULL PRIMARY KEY,
    ItemValue varchar(200) COLLATE NOCASE
);
INSERT INTO AccSetInfo (ItemName, ItemValue) VALUES ('AccSetState', '0'), ('Started', 'F');

-- The stored procedures of the account set, as the SQL Server stand-in keeps them.
CREATE TABLE sysprocedures (
    name       TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
    definition TEXT NOT NULL
);
INSERT INTO sysprocedures (name, definition) VALUES
    ('StartAccSet', 'CREATE PROCEDURE StartAccSet AS UPDATE AccSetInfo SET ItemValue = ''T'' WHERE ItemName = ''Started''');

-- The CRM options, actions and contacts.
CREATE TABLE crmv_options (
    OptionName  varchar(50)  COLLATE NOCASE NOT NULL PRIMARY KEY,
    OptionValue varchar(200) COLLATE NOCASE
);
INSERT INTO crmv_options (OptionName, OptionValue) VALUES
    ('CompanyName', '演示账套'),
    ('RemindBefore', '30');

CREATE TABLE crm_comminfo (
    id      int PRIMARY KEY,
    company varchar(100) COLLATE NOCASE,
    linkman varchar(40)  COLLATE NOCASE
);

CREATE TABLE crm_activity (
    id         int PRIMARY KEY,
    name       varchar(100) COLLATE NOCASE,
    comminfoid int,
    begintime  datetime,
    remindtime int,
    needremind int,
    statustype int,
    privilege  varchar(200) COLLATE NOCASE
);

-- The report program's templates: one row per report, the template in data.
CREATE TABLE report (
    rptid   int PRIMARY KEY,
    rptname varchar(50) COLLATE NOCASE,
    data    image
);
INSERT INTO report (rptid, rptname, data) VALUES (1, '销售单', NULL), (2, '进货单', NULL);
