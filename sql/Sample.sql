-- The demonstration account set: the rows it holds over the tables of every account set
-- (AccountSet.sql, run first). It ships started, as its rows are those of a started account
-- set: its opening balances are the ones the start made, and starting it again would clear them.

INSERT INTO SysInfo (ItemName, ItemValue) VALUES
    ('CorpName',  '演示帐套'),
    ('StartYear', '2024'),
    ('StartMonth', '1');

INSERT INTO Balance (SubjectID, AccYear, AccMonth, Debit, Credit) VALUES
    ('1001', 2024, 1, 1200.00, 0),
    ('2001', 2024, 1, 0, 1200.00);

INSERT INTO ProfitLoss (SubjectID, AccYear, AccMonth, Amount) VALUES ('5101', 2024, 1, 300.00);

INSERT INTO crmv_options (OptionName, OptionValue) VALUES
    ('CompanyName', '演示帐套'),
    ('RemindBefore', '30');

INSERT INTO report (rptid, rptname, data) VALUES (1, '销售单', NULL), (2, '进货单', NULL);

UPDATE AccSetInfo SET ItemValue = '1' WHERE ItemName = 'AccSetState';
UPDATE AccSetInfo SET ItemValue = 'T' WHERE ItemName = 'Started';
