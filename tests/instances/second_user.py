"""A second, real local user for the tests that play a hostile neighbour:
made with useradd when the tests run as root, otherwise the tests skip."""
import os
import pwd
import shutil
import subprocess

NAME = "nxo-neighbour"


def unavailable():
    """Why there can be no second user here, or None."""
    if os.geteuid() != 0:
        return "needs root, to add a second local user and run as it"
    for tool in ("useradd", "runuser"):
        if shutil.which(tool) is None:
            return f"needs {tool} to run as a second local user"
    return None


def ensure():
    """The second user's uid, adding the user when it is missing."""
    try:
        return pwd.getpwnam(NAME).pw_uid
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", NAME],
                       check=True, capture_output=True)
        return pwd.getpwnam(NAME).pw_uid


def command(*argv):
    """argv run as the second user, keeping the environment."""
    return ["runuser", "-u", NAME, "--", *argv]


def open_to_all(path):
    """Lets the second user reach path: every directory on the way is made
    searchable (temporary directories are made private)."""
    path = os.path.abspath(path)
    while path != "/":
        mode = os.stat(path).st_mode & 0o7777
        if os.path.isdir(path) and mode & 0o005 != 0o005:
            os.chmod(path, mode | 0o005)
        path = os.path.dirname(path)


# A Python the second user can run (the tests' own may sit in root's home).
PYTHON = "/usr/bin/python3"
