"""Who is signed in, in a real window: signed in as ana with the screen open, Arquivo → Trocar
usuário closes the screen and shows the sign-in window again, with nothing modal over it; carlos
signs in and the server sees his sign-in; Ajuda → Sobre shows an information box; cancelling the
next sign-in ends the host with exit code 3. All from the keyboard."""

import os
import subprocess

import desk
from desk import Desk

MAIN = "Controle de Deliveries"


def server_logins(d):
    with open(os.path.join(d.out, "appserver.log"), errors="replace") as f:
        return [line.rsplit("user=", 1)[1].strip() for line in f
                if "Session.Login" in line and "user=" in line]


def bluish_pixels(d, x, y, width, height):
    """How many pixels of a rectangle of the screen are of the MDI child's caption blue."""
    r = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                        "-depth", "8", "rgb:-"], env=d.env, capture_output=True, check=True)
    b = r.stdout
    return sum(1 for i in range(0, len(b) - 2, 3) if b[i + 2] > 150 and b[i] < 120)


def test():
    with Desk("switch-user") as d:
        d.start_host("--open")
        d.sign_in("ana")
        main = d.wait_window(MAIN)
        d.wait_active(MAIN)
        # The screen, open inside the main window at its right, shows its caption bar (the MDI
        # child's, in the style's blue) where the MDI area is otherwise plain grey; the sign-in
        # window, centred, stays left of the part looked at.
        x, y, w, h = d.geometry(main)
        def screen_shown():
            left = x + w * 68 // 100
            return bluish_pixels(d, left, y + 60, x + w - 20 - left, h - 90) > 500
        d.wait(screen_shown, 20, "the screen did not open")
        d.shot("signed-in-as-ana")

        d.key("alt+a")
        d.key("t")
        d.wait_window("^Entrar$")
        d.wait_active("Entrar")
        d.shot("asked-again")
        assert not screen_shown(), "the screen is still open while the sign-in window asks"
        assert d.windows("^Entregas$") == [], "a box stands over the sign-in window"
        d.sign_in("carlos")
        d.wait_active(MAIN)
        d.wait(lambda: server_logins(d)[-1:] == ["carlos"], 10, "carlos never signed in")
        d.shot("signed-in-as-carlos")

        d.key("alt+u")
        d.key("s")
        d.wait_window("^Entregas$")
        d.wait_active("Entregas")
        d.shot("about")
        d.key("Return")
        d.wait_gone("^Entregas$")

        d.key("alt+a")
        d.key("t")
        d.wait_window("^Entrar$")
        d.wait_active("Entrar")
        d.key("Escape")
        code = d.host.wait(20)
        assert code == 3, "the host ended with %s after the sign-in was cancelled" % code


desk.run(test)
