#!/usr/bin/env python3
"""Printing from the preview in the real window: "Imprimir" opens Qt's print dialog with nothing
modal over it (the progress window comes only once the dialog was answered), the statement printed
into a PDF file has the preview's pages, every row and the totals; and a print cancelled in its
progress window is told, leaving no file."""

import os
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desk  # noqa: E402
from desk import Desk  # noqa: E402

PROGRESS = "^Espelho do Delivery$"          # the progress window carries the report's title
DIALOG = "^Imprimir: Espelho do Delivery$"
# The preview opens at the main window's top left, its bar first: "Imprimir" is its first button.
IMPRIMIR = (40, 58)
# Beside the bar's "Página N de M", and in the page's left margin, from the main window's corner.
LABEL = lambda x, y: (x + 290, y + 52, 110, 20)  # noqa: E731
MARGIN = lambda x, y: (x + 70, y + 420)  # noqa: E731


def view_statement(d, first, last):
    """Signs in as ana, fills the period in the screen from the keyboard and opens the preview;
    returns the main window's (x, y)."""
    x, y = d.open_screen("ana")
    # The report list has the focus; then the dates, airline, delivery, Visualizar.
    d.key("Tab")
    d.type(first)
    d.key("Tab")
    d.type(last)
    d.key("Tab", "Tab", "Tab", "space")
    # The page's margin is white where the main window's empty area is grey.
    d.wait(lambda: d.pixel(*MARGIN(x, y)) == (255, 255, 255), 60, "the preview did not open")
    return x, y


def rows_of(d, first, last):
    with sqlite3.connect(d.db) as db:
        return [r[0] for r in db.execute(
            "SELECT NRDELIVERY FROM DELIVERY WHERE CDFILIAL = '0001' "
            "AND DTEMISDEL >= ? AND DTEMISDEL < ?", (first, last))]


def pdf(path, *tool):
    return subprocess.run(list(tool) + [path] + (["-"] if tool[0] == "pdftotext" else []),
                          capture_output=True, text=True, check=True).stdout


def close_preview(d, x, y, key):
    """The preview's key that closes it, in the real window (inside the main window's MDI area,
    where the sub-window's own keys could take it first)."""
    d.wait_active("Controle de Deliveries")
    d.key(key)
    d.wait(lambda: d.pixel(*MARGIN(x, y)) != (255, 255, 255), 10,
           "%s did not close the preview" % key)
    d.shot("preview-closed")


def print_whole():
    with Desk("print") as d:
        x, y = view_statement(d, "01112026", "30112026")
        d.shot("preview")
        # The preview's page keys, with the focus where it opened: each changes the label.
        for keys in (["Next"], ["ctrl+End"], ["Prior"], ["ctrl+Home"]):
            before = d.region(*LABEL(x, y))
            d.key(*keys)
            d.wait(lambda: d.region(*LABEL(x, y)) != before, 5, "%s did not change the page" % keys)
        d.shot("pages-gone-through")
        d.click(x + IMPRIMIR[0], y + IMPRIMIR[1])
        dialog = d.wait_window(DIALOG)
        # Longer than the progress window's half second: had it been made, it would show now.
        time.sleep(1.0)
        assert d.windows(DIALOG) == [dialog], "the print dialog closed by itself"
        assert not d.windows(PROGRESS), "a progress window stands over the print dialog"
        d.wait_active("Imprimir: Espelho do Delivery", 5)
        d.shot("print-dialog")
        out = os.path.join(d.work, "impresso.pdf")
        d.print_to_file(dialog, out)
        d.wait_gone(DIALOG)
        d.wait(lambda: os.path.exists(out) and not d.windows(PROGRESS), 60,
               "the print did not reach the file")
        d.shot("printed")
        assert not d.windows("^Entregas$"), "a message box came after a whole print"

        pages = int(next(l for l in pdf(out, "pdfinfo").splitlines()
                         if l.startswith("Pages:")).split()[1])
        text = pdf(out, "pdftotext", "-layout")
        assert pages >= 3, "a statement of %d pages; the test wants three or more" % pages
        # The pages the preview counts, each saying so.
        assert "Página %d de %d" % (pages, pages) in text, text[-400:]
        expected = rows_of(d, "2026-11-01", "2026-12-01")
        printed = [n for n in expected if n in text]
        assert len(printed) == len(expected), "%d of %d rows printed" % (len(printed),
                                                                         len(expected))
        assert "Totais por situação" in text and "Total de deliveries" in text, text[-600:]
        grand = [l for l in text.splitlines() if "Total de deliveries" in l][0]
        assert grand.split()[-1] == str(len(expected)), grand

        close_preview(d, x, y, "ctrl+w")



def print_cancelled():
    # Many more deliveries: a year of the branch prints long enough to be cancelled midway.
    with Desk("print-cancel", rows=60000) as d:
        x, y = view_statement(d, "01012026", "18122026")
        d.key("ctrl+p")  # the preview's key for "Imprimir"
        dialog = d.wait_window(DIALOG)
        out = os.path.join(d.work, "cancelado.pdf")
        d.print_to_file(dialog, out)
        progress = d.wait_window(PROGRESS, 30)
        d.shot("printing")
        d.activate(progress)
        d.key("Escape")  # the progress window's Cancelar
        box = d.wait_window("^Entregas$", 30)
        d.shot("cancelled")
        # Its words are checked in the report tests; here, that it is told, and as a notice.
        kind = d.wait(lambda: d.box_kind(box), 10, "the box after Cancelar shows no icon")
        assert kind == "information", "the box after Cancelar is %s, not the notice" % kind
        d.key("Return")
        d.wait_gone("^Entregas$")
        assert not d.windows(PROGRESS)
        assert not os.path.exists(out), "a cancelled print left " + out
        leftovers = [f for f in os.listdir(d.work) if f.startswith("cancelado")]
        assert not leftovers, leftovers
        close_preview(d, x, y, "Escape")


if __name__ == "__main__":
    desk.run(lambda: (print_whole(), print_cancelled()))
