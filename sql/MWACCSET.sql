-- The account-set catalogue: one row per account set, the log of client logins and the
-- record locks of the clients. Text columns ignore case, as SQL Server's default collation.

CREATE TABLE AccSet (
    AccSetID      INTEGER PRIMARY KEY AUTOINCREMENT,
    AccSetName    varchar(50)  COLLATE NOCASE NOT NULL,
    CorpName      varchar(128) COLLATE NOCASE,
    LastOpenFlag  varchar(1)   COLLATE NOCASE,
    DelFlag       varchar(1)   COLLATE NOCASE,
    GuiD          varchar(38)  COLLATE NOCASE,
    PosFlag       varchar(1)   COLLATE NOCASE,
    AllowTransmit varchar(1)   COLLATE NOCASE
);

-- A new account set is not deleted unless said otherwise.
CREATE TRIGGER AccSet_DelFlag AFTER INSERT ON AccSet WHEN new.DelFlag IS NULL
BEGIN
    UPDATE AccSet SET DelFlag = 'F' WHERE AccSetID = new.AccSetID;
END;

INSERT INTO AccSet (AccSetName, CorpName, LastOpenFlag, DelFlag, GuiD, PosFlag, AllowTransmit) VALUES
    ('Sample', '演示账套', 'F', 'F', '{6F1D2C3A-0B7E-4C55-9B1A-2E3D4C5B6A01}', 'F', 'F');

CREATE TABLE Login (
    LogID       INTEGER PRIMARY KEY AUTOINCREMENT,
    GUID        varchar(38) COLLATE NOCASE,
    MachineUser varchar(40) COLLATE NOCASE,
    AccountUser varchar(40) COLLATE NOCASE,
    MachineName varchar(40) COLLATE NOCASE,
    AccountID   int,
    LoginTime   varchar(20) COLLATE NOCASE,
    LogoutTime  varchar(20) COLLATE NOCASE,
    IsActive    varchar(1)  COLLATE NOCASE,
    MachineIP   varchar(20) COLLATE NOCASE,
    ConnectPort int
);

CREATE TABLE LockTable (
    GUID      varchar(38)  COLLATE NOCASE NOT NULL,
    TableName varchar(50)  COLLATE NOCASE,
    RecordKey varchar(100) COLLATE NOCASE,
    UserName  varchar(40)  COLLATE NOCASE,
    LockTime  varchar(20)  COLLATE NOCASE
);
CREATE INDEX LockTable_GUID ON LockTable (GUID);
