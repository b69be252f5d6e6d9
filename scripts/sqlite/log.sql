-- The log itself (QV-RS.LOG) into the table protokoll, one line a row, and
-- the view log_werte with the whole value: from column 61 to the degree
-- sign (the byte 0xF8), so the sign and the hundreds are kept.
CREATE TABLE protokoll (zeile BLOB);
.separator "\t" "\n"
.import QV-RS.LOG protokoll
CREATE VIEW log_werte AS
  SELECT substr(zeile, 8, 10) AS datum,
         substr(zeile, 34, 8) AS uhrzeit,
         CAST(CAST(substr(CAST(zeile AS BLOB), 61, instr(CAST(zeile AS BLOB), X'F8') - 61) AS TEXT) AS REAL)
           AS grad
  FROM protokoll;
