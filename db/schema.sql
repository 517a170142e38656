-- Delivery statement database. The same text runs on SQLite and PostgreSQL:
-- only types and constraints both understand. In SQLite a TIMESTAMP holds ISO
-- text 'YYYY-MM-DD HH:MM:SS', which sorts and compares as time does.

CREATE TABLE FILIAL (
    CDFILIAL VARCHAR(4) NOT NULL PRIMARY KEY,
    NMFILIAL VARCHAR(30)
);

CREATE TABLE COMPANHIA (
    CDCIA CHAR(4) NOT NULL PRIMARY KEY,
    SGCIA VARCHAR(5) UNIQUE,
    NMCIA VARCHAR(50)
);

CREATE TABLE DELIVERY (
    CDFILIAL VARCHAR(4) NOT NULL REFERENCES FILIAL (CDFILIAL),
    CDCIA CHAR(4) NOT NULL REFERENCES COMPANHIA (CDCIA),
    NRDELIVERY VARCHAR(40) NOT NULL,
    NRVOO VARCHAR(5),
    SGTRECHO VARCHAR(11),
    DTEMISDEL TIMESTAMP,
    IDSITDEL CHAR(1),
    PRIMARY KEY (CDFILIAL, CDCIA, NRDELIVERY)
);

-- The application server always filters by branch and emission period. This
-- one serves the unfiltered delivery list in emission order and holds every
-- column that list reads, so it never visits the table.
CREATE INDEX IX_DELIVERY_FILIAL_EMISSAO ON DELIVERY
    (CDFILIAL, DTEMISDEL, CDCIA, NRDELIVERY, IDSITDEL, NRVOO, SGTRECHO);

-- Serves the airline list (does this airline have a delivery in the period?)
-- and the delivery list narrowed to one airline.
CREATE INDEX IX_DELIVERY_FILIAL_CIA_EMISSAO ON DELIVERY
    (CDFILIAL, CDCIA, DTEMISDEL, NRDELIVERY, IDSITDEL, NRVOO, SGTRECHO);

-- Serves the check of one delivery number (the validation), which names the
-- airline by its SGCIA, so the key above cannot lead with CDCIA. Branch and
-- number lead, so that a plan made before the values are known (a statement
-- prepared once, PostgreSQL's generic plan) goes straight to the number instead
-- of scanning the branch. The last four columns are there only to be read
-- (PostgreSQL would take them as INCLUDE, which SQLite lacks).
CREATE INDEX IX_DELIVERY_FILIAL_NUMERO ON DELIVERY
    (CDFILIAL, NRDELIVERY, DTEMISDEL, CDCIA, IDSITDEL, NRVOO, SGTRECHO);

-- The people who may sign in to the application server. DSSENHA is a libsodium password hash
-- string (Argon2id, its salt and costs inside); IDMODUFILI 'S' keeps the user to CDFILIAL.
CREATE TABLE USUARIO (
    CDUSUARIO VARCHAR(30) NOT NULL PRIMARY KEY,
    NMUSUARIO VARCHAR(60),
    DSSENHA VARCHAR(255) NOT NULL,
    CDFILIAL VARCHAR(4) NOT NULL REFERENCES FILIAL (CDFILIAL),
    IDMODUFILI CHAR(1) NOT NULL DEFAULT 'N' CHECK (IDMODUFILI IN ('S', 'N')),
    IDATIVO CHAR(1) NOT NULL DEFAULT 'S' CHECK (IDATIVO IN ('S', 'N'))
);
