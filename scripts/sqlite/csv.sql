-- The /C export (werte.csv) into the table messwerte: the local time as
-- text that sorts as a date and time (zeitpunkt, YYYY-MM-DD HH:MM:SS), the
-- whole value as a REAL (grad), NULL for a failed reading. Run again, it
-- replaces the table in one transaction, so the data is there once. A
-- missing werte.csv, or one that is no /C export (no header
-- zeitpunkt,grad) or holds no record, changes nothing and ends sqlite3
-- with an error line that says why.
.bail on
BEGIN;
CREATE TEMPORARY TABLE neu (zeitpunkt TEXT, grad TEXT);
.import --csv werte.csv neu
CREATE TEMPORARY TABLE pruefung (
  ok INTEGER CONSTRAINT "werte.csv ist kein /C-Export mit Messwerten: messwerte bleibt, wie sie ist" CHECK (ok));
INSERT INTO pruefung
  SELECT (SELECT zeitpunkt = 'zeitpunkt' AND grad = 'grad' FROM neu WHERE rowid = 1) IS 1
         AND (SELECT count(*) FROM neu) > 1;
DROP TABLE IF EXISTS messwerte;
CREATE TABLE messwerte (zeitpunkt TEXT, grad REAL);
INSERT INTO messwerte SELECT zeitpunkt, CASE WHEN grad <> '' THEN CAST(grad AS REAL) END FROM neu WHERE rowid > 1;
COMMIT;
