-- What every account set's database holds before its own data: its tables, the state of its
-- start (not started) and the procedure that marks it started. A new account set is made from
-- this script alone; the demonstration account set adds its rows (Sample.sql). Text columns
-- ignore case, as SQL Server's default collation.

CREATE TABLE SysInfo (
    ItemName  varchar(50)  COLLATE Chinese_PRC_CI_AS NOT NULL PRIMARY KEY,
    ItemValue varchar(200) COLLATE Chinese_PRC_CI_AS
);

-- The opening balances and the profit-and-loss carry of the account set; starting the account
-- set clears both.
CREATE TABLE Balance (
    SubjectID varchar(20) COLLATE Chinese_PRC_CI_AS NOT NULL,
    AccYear   int,
    AccMonth  int,
    Debit     decimal(18, 2),
    Credit    decimal(18, 2)
);

CREATE TABLE ProfitLoss (
    SubjectID varchar(20) COLLATE Chinese_PRC_CI_AS NOT NULL,
    AccYear   int,
    AccMonth  int,
    Amount    decimal(18, 2)
);

-- What the business functions of the start wrote, step by step.
CREATE TABLE AccSetSteps (
    StepID int IDENTITY(1, 1) PRIMARY KEY,
    Step   varchar(40)  COLLATE Chinese_PRC_CI_AS,
    Note   varchar(100) COLLATE Chinese_PRC_CI_AS
);

-- The state of the account set's start.
CREATE TABLE AccSetInfo (
    ItemName  varchar(50)  COLLATE Chinese_PRC_CI_AS NOT NULL PRIMARY KEY,
    ItemValue varchar(200) COLLATE Chinese_PRC_CI_AS
);
INSERT INTO AccSetInfo (ItemName, ItemValue) VALUES ('AccSetState', '0'), ('Started', 'F');

-- The CRM options, actions and contacts.
CREATE TABLE crmv_options (
    OptionName  varchar(50)  COLLATE Chinese_PRC_CI_AS NOT NULL PRIMARY KEY,
    OptionValue varchar(200) COLLATE Chinese_PRC_CI_AS
);

CREATE TABLE crm_comminfo (
    id      int PRIMARY KEY,
    company varchar(100) COLLATE Chinese_PRC_CI_AS,
    linkman varchar(40)  COLLATE Chinese_PRC_CI_AS
);

CREATE TABLE crm_activity (
    id         int PRIMARY KEY,
    name       varchar(100) COLLATE Chinese_PRC_CI_AS,
    comminfoid int,
    begintime  datetime,
    remindtime int,
    needremind int,
    statustype int,
    privilege  varchar(200) COLLATE Chinese_PRC_CI_AS
);

-- The report program's templates: one row per report, the template in data.
CREATE TABLE report (
    rptid   int PRIMARY KEY,
    rptname varchar(50) COLLATE Chinese_PRC_CI_AS,
    data    image
);

-- The last step of the start; a procedure runs to the end of its batch, so it comes last.
CREATE PROCEDURE StartAccSet AS UPDATE AccSetInfo SET ItemValue = 'T' WHERE ItemName = 'Started'
