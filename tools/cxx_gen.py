"""Helpers shared by the build-time generators of this folder."""


def c_string(text):
    """A C++ string literal for UTF-8 text; non-printable and non-ASCII bytes become
    octal escapes, which (unlike hex escapes) never swallow a following digit."""
    out = []
    for b in text.encode("utf-8"):
        ch = chr(b)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= b < 0x7F and ch != "?":  # "?" could start a trigraph in old modes
            out.append(ch)
        else:
            out.append(f"\\{b:03o}")
    return '"' + "".join(out) + '"'


def write_if_changed(path, text):
    """Writes `text` unless the file already holds it, so that an unchanged output
    does not make the build recompile what depends on it."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
