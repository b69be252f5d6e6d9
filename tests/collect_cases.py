"""A pytest plugin for the build: with --qv-cases=FILE, collecting writes
the cases of the run into FILE, one name a line, in the order collected.
A test function is a case of its own; a class is one case of all its
tests, which share what the class sets up."""


def pytest_addoption(parser):
    parser.addoption("--qv-cases", help="the file to write the collected cases into")


def pytest_collection_finish(session):
    path = session.config.getoption("--qv-cases")
    if not path:
        return
    cases = []
    for item in session.items:
        case = item.cls.__name__ if item.cls is not None else getattr(item, "originalname", item.name)
        if case not in cases:
            cases.append(case)
    with open(path, "w") as f:
        f.write("".join(case + "\n" for case in cases))
