-- The print service's own tables, beside the restaurant's twelve: what became of each document of
-- each print job, and which copy of the service prints the queue. Every copy of vx26 on the
-- database reads and writes them, so that each document comes out once wherever the copies run.
-- vx26 makes them itself when its account may create tables; otherwise run this file once in the
-- database (screen for the service) as an account that may. Tables that exist are left as they
-- are.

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
