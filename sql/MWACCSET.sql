-- The account-set catalogue: one row per account set, the log of client logins and the
-- record locks of the clients. Text columns ignore case, as SQL Server's default collation.

CREATE TABLE AccSet (
    AccSetID      int IDENTITY(1, 1) PRIMARY KEY,
    AccSetName    varchar(50)  COLLATE Chinese_PRC_CI_AS NOT NULL,
    CorpName      varchar(128) COLLATE Chinese_PRC_CI_AS,
    LastOpenFlag  varchar(1)   COLLATE Chinese_PRC_CI_AS,
    DelFlag       varchar(1)   COLLATE Chinese_PRC_CI_AS,
    GuiD          varchar(38)  COLLATE Chinese_PRC_CI_AS,
    PosFlag       varchar(1)   COLLATE Chinese_PRC_CI_AS,
    AllowTransmit varchar(1)   COLLATE Chinese_PRC_CI_AS
);

-- A new account set is not deleted unless said otherwise.
CREATE TRIGGER AccSet_DelFlag AFTER INSERT ON AccSet WHEN new.DelFlag IS NULL
BEGIN
    UPDATE AccSet SET DelFlag = 'F' WHERE AccSetID = new.AccSetID;
END;

INSERT INTO AccSet (AccSetName, CorpName, LastOpenFlag, DelFlag, GuiD, PosFlag, AllowTransmit) VALUES
    ('Sample', '演示帐套', 'F', 'F', '{6F1D2C3A-0B7E-4C55-9B1A-2E3D4C5B6A01}', 'F', 'F');

CREATE TABLE Login (
    LogID       int IDENTITY(1, 1) PRIMARY KEY,
    GUID        varchar(38) COLLATE Chinese_PRC_CI_AS,
    MachineUser varchar(40) COLLATE Chinese_PRC_CI_AS,
    AccountUser varchar(40) COLLATE Chinese_PRC_CI_AS,
    MachineName varchar(40) COLLATE Chinese_PRC_CI_AS,
    AccountID   int,
    LoginTime   varchar(20) COLLATE Chinese_PRC_CI_AS,
    LogoutTime  varchar(20) COLLATE Chinese_PRC_CI_AS,
    IsActive    varchar(1)  COLLATE Chinese_PRC_CI_AS,
    MachineIP   varchar(20) COLLATE Chinese_PRC_CI_AS,
    ConnectPort int
);

CREATE TABLE LockTable (
    GUID      varchar(38)  COLLATE Chinese_PRC_CI_AS NOT NULL,
    TableName varchar(50)  COLLATE Chinese_PRC_CI_AS,
    RecordKey varchar(100) COLLATE Chinese_PRC_CI_AS,
    UserName  varchar(40)  COLLATE Chinese_PRC_CI_AS,
    LockTime  varchar(20)  COLLATE Chinese_PRC_CI_AS
);
CREATE INDEX LockTable_GUID ON LockTable (GUID);
