"""The demo account's libraries beside "Demo Library" on the test server.

Each shows another side of the client:

- "Secret Plans": encrypted with LIBRARY_PASSWORD, which the demo prints so
  that a person can type it when the client asks;
- "Team Notes": owned by a second account (SHARER_EMAIL) and shared with the
  demo account, read-write, so that it shows under "Shared with me";
- "Projects": a library whose folder "website" a person syncs alone, as a
  sub-folder library, from the file browser.

The demo account also gets two starred files (the Starred tab lists them)
and the second account a later change of "Team Notes" (the Activities tab
shows someone else's work too).
"""

import base64
import uuid

from tv_demo import DEMO_EMAIL

LIBRARY_PASSWORD = "open-sesame-42"
ENCRYPTED_LIBRARY = "Secret Plans"
SHARED_LIBRARY = "Team Notes"
SUBFOLDER_LIBRARY = "Projects"
SUBFOLDER = "website"
SHARER_EMAIL = "sam@example.com"


def _tree(texts, dirs=()):
    return {"files": {p: {"content": base64.b64encode(t.encode()).decode()} for p, t in texts.items()},
            "dirs": list(dirs)}


def _encrypted_tree():
    return _tree({
        "plan.txt": "Step 1: keep this library encrypted.\nStep 2: only people with the password read it.\n",
        "budget.csv": "item,cost\nlocks,12\nkeys,3\n",
    })


def _shared_tree():
    return _tree({
        "meeting-notes.md": "# Weekly meeting\n\n- Sam shared this library with the demo account.\n",
        "schedule.txt": "Monday: plan\nWednesday: build\nFriday: ship\n",
    })


def _projects_tree():
    return _tree({
        "website/index.html": "<html><body><h1>Demo site</h1></body></html>\n",
        "website/style.css": "body { font-family: sans-serif; }\n",
        "website/pages/about.html": "<html><body><p>About the demo.</p></body></html>\n",
        "reports/q1.txt": "First quarter: three libraries, one encrypted.\n",
    })


def seed_more_libraries(server):
    """Seeds the libraries above on `server` (tv_demo.Server) for the demo
    account, which must exist. Returns {name: seeded record}; the shared
    library's record carries a read-write token of the demo account."""
    seeded = {}
    seeded[ENCRYPTED_LIBRARY] = server.call("POST", "repos", {
        "owner": DEMO_EMAIL, "name": ENCRYPTED_LIBRARY, "repo_id": str(uuid.uuid4()),
        "desc": "encrypted", "password": LIBRARY_PASSWORD, "enc_version": 2,
        "tree": _encrypted_tree()})

    server.call("POST", "users", {"email": SHARER_EMAIL, "name": "Sam"})
    shared = server.call("POST", "repos", {"owner": SHARER_EMAIL, "name": SHARED_LIBRARY,
                                           "desc": "shared by Sam", "tree": _shared_tree()})
    server.call("POST", "repos/%s/shares" % shared["repo_id"], {"email": DEMO_EMAIL, "permission": "rw"})
    server.change(shared["repo_id"], [{"op": "put", "path": "ideas.txt",
                                       "content": base64.b64encode(b"A picnic on Friday?\n").decode()}],
                  description='Added "ideas.txt".', creator_name=SHARER_EMAIL)
    shared["token"] = server.call("POST", "repos/%s/tokens" % shared["repo_id"],
                                  {"email": DEMO_EMAIL, "permission": "rw"})["token"]
    seeded[SHARED_LIBRARY] = shared

    seeded[SUBFOLDER_LIBRARY] = server.call("POST", "repos", {
        "owner": DEMO_EMAIL, "name": SUBFOLDER_LIBRARY, "desc": "sync its folder website alone",
        "tree": _projects_tree()})
    return seeded


def star_files(server, demo_repo_id, shared_repo_id):
    """Stars a file of "Demo Library" and one of the shared library."""
    server.call("PUT", "users/" + DEMO_EMAIL, {"starred": [
        {"repo_id": demo_repo_id, "path": "/README.txt"},
        {"repo_id": shared_repo_id, "path": "/schedule.txt"},
    ]})
