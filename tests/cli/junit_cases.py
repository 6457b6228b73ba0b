"""Prints what a JUnit XML file says, read as a CI tool reads it: with a
standard XML parser (Python's own), one record a line, fields separated by
US (0x1f), line breaks inside a field as RS (0x1e):

  suites  NAME TESTS FAILURES ERRORS SKIPPED TIME
  suite   NAME TESTS FAILURES ERRORS SKIPPED TIME TIMESTAMP
  case    NAME CLASSNAME FILE LINE TIME RESULT TYPE MESSAGE TEXT
  err     TEXT                     (the suite's system-err)

RESULT is passed, failure, error or skipped. Exit code 1 when the file
does not parse.
"""
import sys
import xml.etree.ElementTree as ET


def field(value):
    return (value or "").replace("\n", "\x1e")


def record(*fields):
    sys.stdout.buffer.write(("\x1f".join(field(f) for f in fields) + "\n").encode("utf-8"))


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as e:
        print("does not parse:", e)
        return 1
    counts = ("name", "tests", "failures", "errors", "skipped", "time")
    record("suites", *(root.get(a) for a in counts))
    for suite in root.findall("testsuite"):
        record("suite", *(suite.get(a) for a in counts), suite.get("timestamp"))
        for case in suite.findall("testcase"):
            result, kind, message, text = "passed", "", "", ""
            for name in ("failure", "error", "skipped"):
                element = case.find(name)
                if element is not None:
                    result = name
                    kind = element.get("type", "")
                    message = element.get("message", "")
                    text = element.text or ""
            record("case", case.get("name"), case.get("classname"), case.get("file"), case.get("line"),
                   case.get("time"), result, kind, message, text)
        err = suite.find("system-err")
        if err is not None:
            record("err", err.text)
    return 0


sys.exit(main())
