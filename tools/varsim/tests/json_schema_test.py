#!/usr/bin/env python3
"""Every varsim command's --json output, successes and failures alike, is one
JSON document that the published schema accepts.

Usage: json_schema_test.py VARSIM SCHEMA WORKDIR
"""
import json
import os
import subprocess
import sys

import jsonschema

VARSIM, SCHEMA, WORK = sys.argv[1:4]
GLOBAL = "8be4df61-93ca-11d2-aa0d-00e098032b8c"
VENDOR = "1c0ffee0-1234-4321-8001-020304050607"

os.makedirs(WORK, exist_ok=True)
os.chdir(WORK)
for stale in ("schema-board.bin", "schema-init.bin"):
    if os.path.exists(stale):
        os.remove(stale)
with open("schema.script", "w") as script:
    script.write(f"set S-{VENDOR} hex:0102\nappend S-{VENDOR} hex:03\nget S-{VENDOR}\nexpect-data hex:010203\nlist\n"
                 f"query\ncut 1\nset S-{VENDOR} hex:{'44' * 300}\nreboot\ndelete S-{VENDOR}\n"
                 f"sweep-cuts\nset W-{VENDOR} hex:01\nend\nget Missing-{VENDOR}\nexpect EFI_NOT_FOUND\n")
with open("password.script", "w") as script:
    script.write(f"arm-write-lock\nmailbox\nset ConIn-{GLOBAL} hex:01\npassword verify Schema-Admin1\n"
                 f"board BootFlow 05000000\noverride 0x8000000000007011 05\nwrite-protect 0x8000000000007011 on\n"
                 f"browser-password user\npassword verify wrong-one\n")
with open("sleep.script", "w") as script:
    script.write("sleep s5 3299=0\nreboot\nsleep power-button hold=20\n")
with open("failing.script", "w") as script:
    script.write(f"get Missing-{VENDOR}\nlist\n")

# A certificate made by openssl, and the same cut short.
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "schema-cert.key",
                "-out", "schema-cert.pem", "-days", "30", "-subj", "/CN=schema/"], check=True, capture_output=True)
subprocess.run(["openssl", "x509", "-in", "schema-cert.pem", "-outform", "der", "-out", "schema-cert.der"], check=True)
with open("schema-cert.der", "rb") as f, open("schema-broken.der", "wb") as broken:
    broken.write(f.read()[:200])

with open("truncated.bin", "wb") as damaged:
    # One record whose size field runs past the image, then a valid-looking tail.
    damaged.write(b"NVAR\x1d\x00\xff\xff\xff\x87" + bytes(16) + b"A\x00\x01" + b"NVAR\xf0\xf0" + b"\x00" * 40)

with open(SCHEMA) as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)

B = ["--flash", "schema-board.bin"]
# (arguments, expected exit status, expected status in the document)
CASES = [
    (["list"], 0, "EFI_SUCCESS"),
    (["get", f"Timeout-{GLOBAL}"], 0, "EFI_SUCCESS"),
    (["get", f"Timeout-{GLOBAL}", "--raw", "timeout.bin"], 0, "EFI_SUCCESS"),
    (["get", f"Missing-{GLOBAL}"], 1, "EFI_NOT_FOUND"),
    (["get", "NoGuid"], 2, "EFI_INVALID_PARAMETER"),
    (["dump"], 0, "EFI_SUCCESS"),
    (["sample", "sample.bin"], 0, "EFI_SUCCESS"),
    (["--image", "no-such.bin", "list"], 1, "EFI_NOT_FOUND"),
    (["--flash", "schema-missing.bin", "list"], 1, "EFI_NOT_FOUND"),
    (B + ["--create", "list"], 0, "EFI_SUCCESS"),
    (B + ["set", f"J-{VENDOR}", "--data", "0a0b"], 0, "EFI_SUCCESS"),
    (B + ["get", f"J-{VENDOR}"], 0, "EFI_SUCCESS"),
    (B + ["set", f"J-{VENDOR}", "--attributes", "RT", "--data", "01"], 1, "EFI_INVALID_PARAMETER"),
    (B + ["delete", f"J-{VENDOR}"], 0, "EFI_SUCCESS"),
    (B + ["delete", f"J-{VENDOR}"], 1, "EFI_NOT_FOUND"),
    (B + ["query"], 0, "EFI_SUCCESS"),
    (B + ["dump"], 0, "EFI_SUCCESS"),
    (B + ["run", "schema.script"], 0, "EFI_SUCCESS"),
    (B + ["run", "--counters", "schema.script"], 0, "EFI_SUCCESS"),
    (B + ["run", "failing.script"], 1, "EFI_NOT_FOUND"),
    (B + ["run", "--keep-going", "failing.script"], 1, "EFI_NOT_FOUND"),
    (B + ["run", "no-such.script"], 1, "EFI_NOT_FOUND"),
    (["set", f"J-{VENDOR}", "--data", "01"], 2, "EFI_INVALID_PARAMETER"),
    (["cert", "schema-cert.der"], 0, "EFI_SUCCESS"),
    (["cert", "schema-cert.pem"], 0, "EFI_SUCCESS"),
    (["cert", "schema-broken.der"], 1, "EFI_INVALID_PARAMETER"),
    (["cert", "no-such.der"], 1, "EFI_NOT_FOUND"),
    (B + ["export", "exported"], 0, "EFI_SUCCESS"),
    # An export imported back as it stands writes nothing.
    (B + ["import", "exported"], 0, "EFI_SUCCESS"),
    (B + ["import", "--delete-missing", "exported"], 0, "EFI_SUCCESS"),
    (B + ["import", "no-such-directory"], 1, "EFI_NOT_FOUND"),
    (["--flash", "schema-init.bin", "init"], 0, "EFI_SUCCESS"),
    (B + ["mount", "no-such-directory"], 1, "EFI_NOT_FOUND"),
    (["check", "sample.bin"], 0, "EFI_SUCCESS"),
    (["check", "schema-board.bin"], 0, "EFI_SUCCESS"),
    (["check", "truncated.bin"], 1, "EFI_VOLUME_CORRUPTED"),
    (B + ["password", "verify", "guessed"], 1, "EFI_NOT_READY"),
    (B + ["--phase", "driver", "password", "set-admin", "Schema-Admin1"], 0, "EFI_SUCCESS"),
    (B + ["password", "verify", "Schema-Admin1", "--arm"], 0, "EFI_SUCCESS"),
    (B + ["password", "set-user", "ab", "--current", "Schema-Admin1"], 1, "EFI_INVALID_PARAMETER"),
    (B + ["mailbox"], 0, "EFI_SUCCESS"),
    (B + ["run", "password.script"], 1, "EFI_SECURITY_VIOLATION"),
    (B + ["run", "--keep-going", "password.script"], 1, "EFI_SECURITY_VIOLATION"),
    (["map", "--svg", "sample.svg"], 0, "EFI_SUCCESS"),
    (B + ["map", "--svg", "board.svg"], 0, "EFI_SUCCESS"),
    (["diff", "sample.bin", "sample.bin"], 0, "EFI_SUCCESS"),
    (["diff", "sample.bin", "schema-board.bin"], 1, "EFI_NOT_FOUND"),
    (["diff", "schema-board.bin", "schema-init.bin"], 1, "EFI_NOT_FOUND"),
    (B + ["sleep", "s3"], 0, "EFI_SUCCESS"),
    (B + ["sleep", "s5", "--setup", "3300=1", "--setup", "0xCE9=0x02"], 0, "EFI_SUCCESS"),
    (B + ["sleep", "power-button", "--hold", "30"], 0, "EFI_SUCCESS"),
    (B + ["sleep", "s4", "--setup", "5000=1"], 2, "EFI_INVALID_PARAMETER"),
    (["sleep", "s5"], 2, "EFI_INVALID_PARAMETER"),
    (B + ["run", "sleep.script"], 0, "EFI_SUCCESS"),
    (["board", "--dump"], 0, "EFI_SUCCESS"),
    (["--board", "no-such-board.json"] + B + ["sleep", "s3"], 2, "EFI_INVALID_PARAMETER"),
    (["demo"], 0, "EFI_SUCCESS"),
    (["frobnicate"], 2, "EFI_INVALID_PARAMETER"),
    (["list", "--no-such-option"], 2, "EFI_INVALID_PARAMETER"),
]

failures = 0
for arguments, want_rc, want_status in CASES:
    command = [VARSIM, "--json"] + arguments
    run = subprocess.run(command, capture_output=True, text=True)
    where = "varsim --json " + " ".join(arguments)
    problems = []
    if run.returncode != want_rc:
        problems.append(f"exit status {run.returncode}, expected {want_rc}")
    try:
        document = json.loads(run.stdout)
    except json.JSONDecodeError as error:
        problems.append(f"standard output is not one JSON document: {error}")
        document = None
    if document is not None:
        for error in validator.iter_errors(document):
            path = "/".join(str(p) for p in error.absolute_path)
            problems.append(f"schema: at /{path}: {error.message[:300]}")
        if document.get("status") != want_status:
            problems.append(f"status {document.get('status')!r}, expected {want_status!r}")
        if want_rc != 0 and want_status != "EFI_SUCCESS" and "error" not in document and \
                document.get("command") not in ("run", "import", "check", "diff"):
            problems.append("a failure without an error object")
    if problems:
        failures += 1
        print(f"FAIL: {where}")
        for problem in problems:
            print("   ", problem)
        print("--- stdout\n" + run.stdout[:2000] + "\n--- stderr\n" + run.stderr[:2000])

# The schema is not a rubber stamp: documents that break it are refused.
BAD = [
    {"command": "list", "status": "EFI_SUCCESS"},  # no variables
    {"command": "get", "status": "EFI_SUCCESS", "variable": {"name": "A", "guid": GLOBAL}},  # partial variable
    {"command": "query", "status": "EFI_SUCCESS", "attributes": {"names": [], "value": 0}, "maximumStorage": 1,
     "remaining_storage": 1, "maximum_variable_size": 1},  # camelCase
    {"command": "get", "status": "EFI_SUCCESS", "error": {"subject": "", "reason": None}},  # success with an error
]
for document in BAD:
    if validator.is_valid(document):
        failures += 1
        print(f"FAIL: the schema accepts {json.dumps(document)}")

if failures:
    print(f"{failures} of {len(CASES) + len(BAD)} cases failed")
    sys.exit(1)
print(f"{len(CASES)} commands validated, {len(BAD)} broken documents refused")
