-- The log itself (QV-RS.LOG) into the table protokoll, one line a row, and
-- the view log_werte with the date as YYYY-MM-DD (tag) and the whole value
-- (grad): from column 61 to the degree sign (the byte 0xF8), so the sign
-- and the hundreds are kept. A value below -273.15 (a failed reading
-- among the five) is NULL.
CREATE TABLE protokoll (zeile BLOB);
.separator "\t" "\n"
.import QV-RS.LOG protokoll
CREATE VIEW log_werte AS
  SELECT tag, uhrzeit, CASE WHEN wert >= -273.15 THEN wert END AS grad
  FROM (SELECT substr(zeile, 14, 4) || '-' || substr(zeile, 11, 2) || '-' || substr(zeile, 8, 2) AS tag,
               substr(zeile, 34, 8) AS uhrzeit,
               CAST(CAST(substr(CAST(zeile AS BLOB), 61, instr(CAST(zeile AS BLOB), X'F8') - 61) AS TEXT)
                    AS REAL) AS wert
        FROM protokoll);
