-- The print service's own tables, beside the restaurant's twelve: the spool of documents drawn and
-- not yet printed, what became of each document of each print job, and which copy of the service
-- prints the queue. Every copy of vx26 on the
-- database reads and writes them, so that each document comes out once wherever the copies run.
-- vx26 makes them itself when its account may create tables; otherwise run this file once in the
-- database (screen for the service) as an account that may. Tables that exist are left as they
-- are.
--
-- The service's account needs SELECT, INSERT, UPDATE and DELETE on the four tables, and UPDATE of
-- print's status (the mark of a job printed); the service checks at its start and names what its
-- account lacks, with the statements to run. Without rights on the whole database, grant them
-- table by table (GRANT takes no wildcard for tables), e.g. for the account 'vx26'@'10.0.0.%':
--   GRANT SELECT, INSERT, UPDATE, DELETE ON screen.vx26_delivery TO 'vx26'@'10.0.0.%';
--   GRANT SELECT, INSERT, UPDATE, DELETE ON screen.vx26_spool TO 'vx26'@'10.0.0.%';
--   GRANT SELECT, INSERT, UPDATE, DELETE ON screen.vx26_spool_job TO 'vx26'@'10.0.0.%';
--   GRANT SELECT, INSERT, UPDATE, DELETE ON screen.vx26_lease TO 'vx26'@'10.0.0.%';
--   GRANT UPDATE (status) ON screen.print TO 'vx26'@'10.0.0.%';

-- One row per document of a job: written "sending" before the first byte goes to the printer and
-- "confirmed" once the printer confirms it. The rows of a job that is no longer pending are kept
-- six hours, so that a job that comes back (a mark the server lost, a table restored) is known.
CREATE TABLE IF NOT EXISTS vx26_delivery (
    -- The job (print.id) and what it is: an id used again for another job is another job.
    job VARCHAR(32) NOT NULL,
    job_type VARCHAR(32) NOT NULL,
    zakaz VARCHAR(32) NOT NULL,
    podzakaz VARCHAR(32) NOT NULL,
    -- The document: what it is, the printer it is meant for (the printers row's name) and its
    -- place among that printer's documents of the job, from 0.
    kind VARCHAR(32) NOT NULL,
    printer VARCHAR(64) NOT NULL,
    place INT NOT NULL,
    -- The device it went to last: its address, without options.
    device VARCHAR(255) NOT NULL DEFAULT '',
    -- 'sending': it may be on its way or out, 'confirmed': the printer confirmed it,
    -- 'not printed': no try of it put anything on paper.
    state VARCHAR(16) NOT NULL DEFAULT 'not printed',
    -- Tries that may have put it on paper: each one sent counts, one that surely printed
    -- nothing is taken back.
    tries INT NOT NULL DEFAULT 0,
    -- The copy of vx26 that wrote the row last (HOST/PID/...), and when, in UTC.
    written_by VARCHAR(255) NOT NULL DEFAULT '',
    changed DATETIME(6) NOT NULL,
    PRIMARY KEY (job, job_type, zakaz, podzakaz, kind, printer, place),
    KEY vx26_delivery_changed (changed)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_bin;

-- The spool: each document of a job as its routine drew it, for the printers to take at their own
-- pace, whichever copy of vx26 sends it. Kept, like the rows above, six hours after the job is no
-- longer pending.
CREATE TABLE IF NOT EXISTS vx26_spool (
    -- The document, as in vx26_delivery.
    job VARCHAR(32) NOT NULL,
    job_type VARCHAR(32) NOT NULL,
    zakaz VARCHAR(32) NOT NULL,
    podzakaz VARCHAR(32) NOT NULL,
    kind VARCHAR(32) NOT NULL,
    printer VARCHAR(64) NOT NULL,
    place INT NOT NULL,
    -- The printer the routine chose (its index in the service's list of printers), and the
    -- document's place among the job's documents in the order the routine ended them.
    port INT NOT NULL,
    position INT NOT NULL,
    -- The document: its texts and where each is drawn, deflated (a few hundred bytes a ticket).
    content MEDIUMBLOB NOT NULL,
    -- The copy of vx26 that drew it, and when, in UTC.
    spooled_by VARCHAR(255) NOT NULL DEFAULT '',
    changed DATETIME(6) NOT NULL,
    PRIMARY KEY (job, job_type, zakaz, podzakaz, kind, printer, place),
    KEY vx26_spool_changed (changed)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_bin;

-- The jobs whose routines ended: every document they print is in the spool, and the job is marked
-- printed once the last of them is confirmed.
CREATE TABLE IF NOT EXISTS vx26_spool_job (
    job VARCHAR(32) NOT NULL,
    job_type VARCHAR(32) NOT NULL,
    zakaz VARCHAR(32) NOT NULL,
    podzakaz VARCHAR(32) NOT NULL,
    -- How many documents the routine drew.
    documents INT NOT NULL,
    spooled_by VARCHAR(255) NOT NULL DEFAULT '',
    changed DATETIME(6) NOT NULL,
    PRIMARY KEY (job, job_type, zakaz, podzakaz),
    KEY vx26_spool_job_changed (changed)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_bin;

-- The queue's lease: the copy that holds it prints, until its expiry (UTC, on the server's clock).
-- token grows with each new holder, and every write of a copy is refused once its token is no
-- longer the row's.
CREATE TABLE IF NOT EXISTS vx26_lease (
    queue VARCHAR(64) NOT NULL PRIMARY KEY,
    holder VARCHAR(255) NOT NULL DEFAULT '',
    token BIGINT NOT NULL DEFAULT 0,
    expires DATETIME(6) NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_bin;

INSERT IGNORE INTO vx26_lease (queue, holder, token, expires)
    VALUES ('print', '', 0, '1970-01-01 00:00:01');
