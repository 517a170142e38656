#!/usr/bin/env python3
"""The keyboard alone, in the real window: from the sign-in to a printed statement without the
mouse. The screen is opened from the menu, the fields are filled and left with Enter, the end
date is picked in the calendar (F4, an arrow, Enter), a calendar opened with Alt+Down is closed
with Esc, "Visualizar" is pressed with Enter and the preview prints with Ctrl+P. One click is
made, the one a person makes into a half-typed date: on the month's blanks of "01/__/____", after
which the digits typed fill the blanks in order. The printed statement's period tells that every
step did what it should."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desk  # noqa: E402
from desk import Desk  # noqa: E402

FOCUS = (0x0b, 0x3d, 0x91)  # the focus ring's colour (host/app/FocusStyle.h)
DIALOG = "^Imprimir: Espelho do Delivery$"
PROGRESS = "^Espelho do Delivery$"
# A point of the main window that the preview's page covers (its left margin) and that is the
# empty grey of the window otherwise.
PAGE = (60, 420)


def focus_ring(d, x, y, width, height):
    """The rectangle (left, top, right, bottom) on the screen of the focus ring's pixels within
    the main window's area, or None."""
    pixels = d.region(x, y, width, height)
    xs, ys = [], []
    for i, p in enumerate(pixels):
        if p == FOCUS:
            xs.append(i % width)
            ys.append(i // width)
    if not xs:
        return None
    return (x + min(xs), y + min(ys), x + max(xs), y + max(ys))


def region_signature(d, box):
    left, top, right, bottom = box
    return d.region(left, top, right - left + 1, bottom - top + 1)


def pdf_text(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True,
                          check=True).stdout


def test():
    with Desk("keyboard") as d:
        d.start_host()
        d.sign_in("ana")  # keys only: the labels' mnemonics, the password, Enter
        main = d.wait_window("Controle de Deliveries")
        d.wait_active("Controle de Deliveries")
        x, y, width, height = d.geometry(main)
        # The screen from the menu: Alt+R opens "Relatórios", E its "Espelho do Delivery".
        d.key("alt+r")
        d.key("e")
        # It opens with the report list focused: the ring shows around it.
        d.wait(lambda: focus_ring(d, x, y, width, height), 20, "the screen did not open")
        d.shot("screen-open")

        # The start date: Tab reaches it; "01", then the click on the month's blanks.
        d.key("Tab")
        d.type("01")
        box = d.wait(lambda: focus_ring(d, x, y, width, height), 5, "no ring on the date")
        left, top, right, bottom = box
        assert right - left > 60 and bottom - top < 40, "the ring is not a date's: %r" % (box,)
        # Inside the ring, a gap, and the edit: its text starts a few pixels in; "01/" takes about
        # 15 pixels at 96 dpi, the month's blanks the next 12.
        middle = (top + bottom) // 2
        d.click(left + 3 + 4 + 22, middle)
        d.type("112026")
        d.shot("start-date-typed")
        d.key("Return")  # Enter moves on as Tab does: the end date

        # The end date: typed, then the calendar from the keyboard picks the day before.
        d.type("30112026")
        ring = d.wait(lambda: focus_ring(d, x, y, width, height), 5, "no ring on the end date")
        below = (ring[2] - 150, ring[3] + 4, ring[2], ring[3] + 120)
        before = region_signature(d, below)
        d.key("F4")
        d.wait(lambda: region_signature(d, below) != before, 10, "F4 opened no calendar")
        d.shot("end-calendar")
        # The whole calendar stands on the screen, though the field is near its right edge: its
        # heading's green arrow to the next month shows within the screen's last 30 pixels.
        screen_width = int(d.size.split("x")[0])
        heading = d.region(screen_width - 30, ring[3] + 2, 30, 22)
        assert any(g > r + 40 and g > b + 20 for r, g, b in heading), \
            "the calendar goes past the screen's edge (no arrow to the next month)"
        d.key("Left", "Return")
        d.shot("end-date-picked")

        # Back to the start date: Alt+Down opens its calendar, an arrow moves, Esc closes it.
        d.key("shift+Tab")
        ring = d.wait(lambda: focus_ring(d, x, y, width, height), 5, "no ring on the date")
        below = (ring[0], ring[3] + 4, ring[0] + 150, ring[3] + 120)
        before = region_signature(d, below)
        d.key("alt+Down")
        d.wait(lambda: region_signature(d, below) != before, 10, "Alt+Down opened no calendar")
        d.shot("start-calendar")
        d.key("Right", "Escape")
        d.wait(lambda: region_signature(d, below) == before, 10, "Esc did not close the calendar")

        # Enter to the end, past the locked branch, the airline and the delivery: "Visualizar".
        d.key("Return", "Return", "Return", "Return")
        d.shot("on-visualizar")
        d.key("Return")
        d.wait(lambda: d.pixel(x + PAGE[0], y + PAGE[1]) == (255, 255, 255), 60,
               "Enter on Visualizar opened no preview")
        d.shot("preview")

        d.key("ctrl+p")
        dialog = d.wait_window(DIALOG)
        d.wait_active("Imprimir: Espelho do Delivery", 10)
        out = os.path.join(d.work, "teclado.pdf")
        d.print_to_file(dialog, out)
        d.wait_gone(DIALOG)
        d.wait(lambda: os.path.exists(out) and not d.windows(PROGRESS), 60,
               "the print did not reach the file")
        d.shot("printed")
        assert not d.windows("^Entregas$"), "a message box came: %s" % d.host_log()[-400:]

        text = pdf_text(out)
        # The start date as typed after the click, the end date as the calendar picked it.
        assert "01/11/2026 a 29/11/2026" in text, text[:800]
        assert "Total de deliveries" in text, text[-600:]
        d.key("Escape")  # the preview closes
        d.wait(lambda: d.pixel(x + PAGE[0], y + PAGE[1]) != (255, 255, 255), 10,
               "Esc did not close the preview")
        d.shot("preview-closed")


if __name__ == "__main__":
    desk.run(test)
