#!/usr/bin/env python3
"""Saving in the real window: "Salvar..." → "Salvar em PDF..." opens Qt's file dialog with the
report's code, branch and period as the name; a name that exists is replaced only after the
question is answered "Sim"; the folder is kept in the user's state file for the next save."""

import configparser
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desk  # noqa: E402
from desk import Desk  # noqa: E402

SAVE = "^Salvar relat"  # xdotool matches bytes: no accented letter in the pattern
BOX = "^Entregas$"


def save_pdf(d, path):
    """From the screen's "Visualizar" (focused): Tab to "Salvar...", its menu's first item, then
    the file's name typed over the proposed one in Qt's file dialog."""
    before = set(d.host_windows())
    d.key("Tab", "space")
    # The menu opens under the button with no item chosen: Down chooses the first.
    d.wait(lambda: set(d.host_windows()) - before, 10, "the save menu did not open")
    d.key("Down", "Return")
    dialog = d.wait_window(SAVE)
    d.wait_active("Salvar relatório")
    time.sleep(0.3)
    shot = d.shot("save-dialog")
    d.key("ctrl+a")
    d.type(path)
    d.key("Return")
    d.wait_gone(SAVE)
    return dialog, shot


def test():
    with Desk("save") as d:
        x, y = d.open_screen("ana")
        d.key("Tab")
        d.type("01112026")
        d.key("Tab")
        d.type("30112026")
        d.key("Tab", "Tab", "Tab")  # "Visualizar"
        folder = os.path.join(d.work, "relatorios")
        os.makedirs(folder)
        path = os.path.join(folder, "novembro.pdf")

        save_pdf(d, path)
        box = d.wait_window(BOX, 30)
        d.shot("saved")
        d.activate(box)
        d.key("Return")
        d.wait_gone(BOX)
        assert os.path.getsize(path) > 1000, "the PDF was not written"
        state = configparser.ConfigParser()
        state.read(os.path.join(d.work, "state", "delivery-host", "state.ini"))
        assert state.get("save", "folder", fallback="") == folder, dict(state.items())

        # The same name again: the question comes first, and "Não" leaves the file as it was.
        with open(path, "wb") as f:
            f.write(b"anterior")
        d.wait_active("Controle de Deliveries")
        d.key("shift+Tab")  # back on "Visualizar"
        save_pdf(d, path)
        question = d.wait_window(BOX, 30)
        d.shot("replace-question")
        d.activate(question)
        d.key("alt+n")  # "Não"
        d.wait_gone(BOX)
        time.sleep(0.5)
        with open(path, "rb") as f:
            assert f.read() == b"anterior", "the file was replaced without a yes"

        d.wait_active("Controle de Deliveries")
        d.key("shift+Tab")
        save_pdf(d, path)
        question = d.wait_window(BOX, 30)
        d.activate(question)
        d.key("alt+s")  # "Sim"
        d.wait(lambda: d.windows(BOX) and os.path.getsize(path) > 1000, 30,
               "the file was not replaced after the yes")
        d.shot("replaced")


if __name__ == "__main__":
    desk.run(test)
