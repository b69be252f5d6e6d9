-- The /C export (werte.csv) into the table messwerte: the local time as
-- text that sorts as a date and time (zeitpunkt, YYYY-MM-DD HH:MM:SS), the
-- whole value as a REAL (grad), NULL for a failed reading. Run again, it
-- replaces the table, so the data is there once.
DROP TABLE IF EXISTS messwerte;
CREATE TABLE messwerte (zeitpunkt TEXT, grad REAL);
.import --csv --skip 1 werte.csv messwerte
UPDATE messwerte SET grad = NULL WHERE grad = '';
