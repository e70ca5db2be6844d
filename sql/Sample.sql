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
