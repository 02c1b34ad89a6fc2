#!/usr/bin/env python3
"""Turns a program's manual source (data/man/<program>.md) into what is built from it.

    manual.py SOURCE --version V --date YYYY-MM-DD --man OUT.1
              [--header OUT.h] [--bash OUT] [--zsh OUT] [--fish OUT]

The manual page, the usage texts that kestrova-cli prints (a C++ header) and the shell
completions all come from the one source, so none of them can name an option the others lack.

The source is plain ASCII text:

    name: kestrova-cli              front matter: the program, its manual section, the
    section: 1                      one-line summary and (for a program without commands)
    summary: ...                    its synopses, one "synopsis:" line each
    synopsis: [PATH]

    # SECTION                       a section of the page
    ## command                      in COMMANDS: one command, followed by its fields:
    synopsis: scan PATH [--top N]     one line per form (repeated), without the program
    operand: PATH directory           the operand and what completes it: directory or any
    summary: ...                      a few words, for the completions' menus
    help: ...                         what --help prints (continued on the next lines)
    ### --top N                     in a command or OPTIONS: an option and its argument; in
    help: ...                       another section: a term (exit status, variable, file)
    values: A B C                   the only words the option's argument takes
    alias: -h                       another name of the option

Other text is paragraphs, separated by blank lines; lines indented by four spaces are an
example. In text, `code` is set bold, *word* italic, a --option or name(1) bold and a
metavariable of a synopsis (PATH, N ...) italic.
"""

import argparse
import gzip
import re
import sys
import textwrap

FIELDS = ("synopsis", "operand", "summary", "help", "values", "alias")
USAGE_WIDTH = 90


class Item:
    """An option of a command or of the program, or a term of a definition list."""

    def __init__(self, term):
        words = term.split(" ", 1)
        self.term = term
        self.flag = words[0]
        self.arg = words[1] if len(words) > 1 else ""
        self.fields = {}
        self.blocks = []

    def help(self):
        return self.fields.get("help", [""])[0]


class Command:
    def __init__(self, name):
        self.name = name
        self.fields = {}
        self.blocks = []
        self.options = []


class Section:
    def __init__(self, title):
        self.title = title
        self.blocks = []
        self.items = []
        self.commands = []


class Page:
    def __init__(self):
        self.front = {}
        self.sections = []

    def name(self):
        return self.front["name"][0]

    def commands(self):
        return [c for s in self.sections for c in s.commands]

    def global_options(self):
        return [i for s in self.sections if s.title == "OPTIONS" for i in s.items]


def fail(where, why):
    sys.exit(f"{where}: {why}")


def parse(path):
    try:
        with open(path, encoding="ascii") as f:
            lines = f.read().split("\n")
    except UnicodeDecodeError as e:
        fail(path, f"not ASCII ({e})")
    page = Page()

    # Chunks of consecutive non-blank lines; a heading is a chunk of its own.
    chunks = []
    current = []
    for number, line in enumerate(lines, 1):
        if line.strip() == "":
            if current:
                chunks.append(current)
            current = []
        elif line.startswith("#"):
            if current:
                chunks.append(current)
            chunks.append([(number, line)])
            current = []
        else:
            current.append((number, line))
    if current:
        chunks.append(current)

    def fields_of(chunk, allowed):
        fields = {}
        key = None
        for number, line in chunk:
            m = re.match(r"([a-z]+): ?(.*)$", line)
            if m and m.group(1) in allowed:
                key = m.group(1)
                fields.setdefault(key, []).append(m.group(2).strip())
            elif key is None:
                fail(f"{path}:{number}", "expected a field")
            else:
                fields[key][-1] += " " + line.strip()
        return fields

    def is_fields(chunk):
        m = re.match(r"([a-z]+):", chunk[0][1])
        return m is not None and m.group(1) in FIELDS

    if not chunks or not chunks[0][0][1].startswith("name:"):
        fail(path, "the front matter (name:, section:, summary:) comes first")
    page.front = fields_of(chunks[0], ("name", "section", "summary", "synopsis"))
    for key in ("name", "section", "summary"):
        if key not in page.front:
            fail(path, f"front matter without {key}:")

    section = command = item = None
    for chunk in chunks[1:]:
        number, first = chunk[0]
        where = f"{path}:{number}"
        heading = re.match(r"(#{1,3}) (.+)$", first)
        if first.startswith("#"):
            if not heading:
                fail(where, "a heading is '#', '##' or '###', a space and a title")
            level, title = len(heading.group(1)), heading.group(2).strip()
            if level == 1:
                section = Section(title)
                page.sections.append(section)
                command = item = None
            elif level == 2:
                if section is None or section.title != "COMMANDS":
                    fail(where, "commands belong in the COMMANDS section")
                command = Command(title)
                section.commands.append(command)
                item = None
            else:
                if section is None:
                    fail(where, "an item outside a section")
                item = Item(title)
                (command.options if command else section.items).append(item)
            continue
        if section is None:
            fail(where, "text before the first section")
        if is_fields(chunk):
            owner = item or command
            if owner is None or owner.fields or owner.blocks:
                fail(where, "fields follow a '##' or '###' heading at once")
            owner.fields = fields_of(chunk, FIELDS)
            continue
        if all(line.startswith("    ") for _, line in chunk):
            block = ("code", [line[4:] for _, line in chunk])
        else:
            block = ("para", " ".join(line.strip() for _, line in chunk))
        (item or command or section).blocks.append(block)

    for c in page.commands():
        if "synopsis" not in c.fields or "help" not in c.fields or "summary" not in c.fields:
            fail(path, f"command {c.name} needs synopsis:, summary: and help:")
        for s in c.fields["synopsis"]:
            if s.split(" ")[0] != c.name:
                fail(path, f"a synopsis of {c.name} starts with another name: {s}")
        for o in c.options:
            if "help" not in o.fields:
                fail(path, f"option {o.term} of {c.name} needs help:")
            if not o.flag.startswith("-") or o.flag not in " ".join(c.fields["synopsis"]):
                fail(path, f"option {o.flag} of {c.name} is not in its synopsis")
        if "operand" in c.fields:
            kind = c.fields["operand"][0].split(" ")[-1]
            if kind not in ("directory", "any"):
                fail(path, f"operand of {c.name}: directory or any, not {kind}")
    return page


def metavariables(page):
    words = set()
    synopses = page.front.get("synopsis", []) + [
        s for c in page.commands() for s in c.fields["synopsis"]]
    for s in synopses:
        words.update(re.findall(r"\b[A-Z][A-Z0-9]*\b", s))
    return words


# --- The manual page (man(7) macros) ----------------------------------------------------------

def troff_escape(text):
    return text.replace("\\", "\\e")


def troff_code(text):
    return troff_escape(text).replace("-", "\\-")


def troff_inline(text, metavars):
    out = []
    # Code spans first: nothing inside them is marked up further.
    for i, piece in enumerate(re.split(r"`([^`]*)`", text)):
        if i % 2 == 1:
            out.append("\\fB" + troff_code(piece) + "\\fR")
            continue
        piece = troff_escape(piece)
        piece = re.sub(r"\*([^*]+)\*", r"\\fI\1\\fR", piece)
        piece = re.sub(r"(?<![\w-])(--?[A-Za-z][\w-]*)",
                       lambda m: "\\fB" + m.group(1).replace("-", "\\-") + "\\fR", piece)
        piece = re.sub(r"\b([a-z][\w.-]*)\(([1-9])\)", r"\\fB\1\\fR(\2)", piece)
        if metavars:
            pattern = r"\b(" + "|".join(sorted(metavars, key=len, reverse=True)) + r")\b"
            piece = re.sub(pattern, r"\\fI\1\\fR", piece)
        out.append(piece)
    return "".join(out)


def troff_line(text):
    # A line starting with "." or "'" would be read as a request.
    return "\\&" + text if text[:1] in (".", "'") else text


def troff_word(word, is_command):
    suffix = "..." if word.endswith("...") else ""
    base = word[: len(word) - len(suffix)]
    if base.startswith("-") or is_command:
        return "\\fB" + troff_code(base) + "\\fR" + suffix
    if re.fullmatch(r"[A-Z][A-Z0-9]*", base):
        return "\\fI" + base + "\\fR" + suffix
    return troff_escape(word)


def troff_synopsis(program, synopsis):
    parts = ["\\fB" + troff_code(program) + "\\fR"]
    for n, group in enumerate(re.findall(r"\[[^\]]*\](?:\.\.\.)?|\S+", synopsis)):
        bracket = re.fullmatch(r"\[([^\]]*)\](\.\.\.)?", group)
        if bracket:
            # An optional group is never broken across lines.
            inner = "\\ ".join(troff_word(w, False) for w in bracket.group(1).split())
            parts.append("[" + inner + "]" + (bracket.group(2) or ""))
        else:
            parts.append(troff_word(group, n == 0 and group[0].islower()))
    return troff_line(" ".join(parts))


def sentence(text):
    text = text.strip()
    if text and text[0].islower():
        text = text[0].upper() + text[1:]
    if not text.endswith("."):
        text += "."
    return text


def man_blocks(blocks, metavars, indented):
    out = []
    for kind, content in blocks:
        if kind == "para":
            out += [".IP" if indented else ".PP", troff_line(troff_inline(content, metavars))]
        else:
            out += [".PP" if not indented else ".IP", ".RS 4" if not indented else ".RS",
                    ".nf"]
            out += [troff_line(troff_code(line)) for line in content]
            out += [".fi", ".RE"]
    return out


def man_term(term):
    if term.startswith("-"):
        flag, _, arg = term.partition(" ")
        return "\\fB" + troff_code(flag) + "\\fR" + (" \\fI" + arg + "\\fR" if arg else "")
    return "\\fB" + troff_escape(term) + "\\fR"


def man_item(item, metavars):
    head = ", ".join(man_term(t) for t in [item.term] + item.fields.get("alias", []))
    out = [".TP", troff_line(head)]
    text = sentence(item.help())
    if "values" in item.fields:
        text += " " + item.arg + " is one of " + ", ".join(
            "`" + v + "`" for v in item.fields["values"][0].split()) + "."
    out.append(troff_line(troff_inline(text, metavars)))
    out += man_blocks(item.blocks, metavars, True)
    return out


def man_page(page, version, date):
    name = page.name()
    metavars = metavariables(page)
    out = [
        f'.\\" Generated from data/man/{name}.md by data/man/manual.py: edit that, not this.',
        ".TH " + troff_code(name.upper()) + f' {page.front["section"][0]} "{date}" '
        f'"Kestrova {version}" "User Commands"',
        # Option names and paths are never hyphenated.
        ".nh",
        ".SH NAME",
        troff_code(name) + " \\- " + troff_escape(page.front["summary"][0]),
        ".SH SYNOPSIS",
        ".ad l",
    ]
    synopses = page.front.get("synopsis", []) + [
        s for c in page.commands() for s in c.fields["synopsis"]]
    synopses += [o.flag for o in page.global_options() if page.commands()]
    for i, s in enumerate(synopses):
        if i:
            out.append(".br")
        out.append(troff_synopsis(name, s))
    out += [".ad"]
    for section in page.sections:
        out.append(".SH " + section.title)
        out += man_blocks(section.blocks, metavars, False)
        for command in section.commands:
            out += [".SS " + command.name, ".ad l"]
            for i, s in enumerate(command.fields["synopsis"]):
                if i:
                    out.append(".br")
                out.append(troff_synopsis(name, s))
            out += [".ad", ".PP",
                    troff_line(troff_inline(command.fields["help"][0], metavars))]
            out += man_blocks(command.blocks, metavars, False)
            for option in command.options:
                out += man_item(option, metavars)
        for item in section.items:
            out += man_item(item, metavars)
    return "\n".join(out) + "\n"


# --- The usage texts ----------------------------------------------------------------------------

def plain(text):
    return re.sub(r"\*([^*]+)\*", r"\1", text.replace("`", ""))


def wrap_synopsis(prefix, program, synopsis):
    """The synopsis after prefix, continued under its first operand when it is too long."""
    command = synopsis.split(" ")[0]
    lead = prefix + program + " " + command
    hang = " " * (len(lead) + 1)
    groups = re.findall(r"\[[^\]]*\](?:\.\.\.)?|\S+", synopsis[len(command):])
    lines = [lead]
    for g in groups:
        if len(lines[-1]) + 1 + len(g) > USAGE_WIDTH and lines[-1] != hang.rstrip():
            lines.append(hang + g)
        else:
            lines[-1] += " " + g
    return lines


def option_lines(options, extra=()):
    rows = [(", ".join([o.term] + o.fields.get("alias", [])), plain(o.help())) for o in options]
    rows += list(extra)
    width = max(len(term) for term, _ in rows) + 4
    out = []
    for term, text in rows:
        wrapped = textwrap.wrap(text, USAGE_WIDTH - width) or [""]
        out.append(("  " + term).ljust(width) + wrapped[0])
        out += [" " * width + w for w in wrapped[1:]]
    return out


def command_body(command):
    return textwrap.wrap(plain(command.fields["help"][0]), USAGE_WIDTH), option_lines(command.options)


def usage_texts(page):
    program = page.name()
    every = []
    for c in page.commands():
        for s in c.fields["synopsis"]:
            every += wrap_synopsis("usage: " if not every else "       ", program, s)
    every += ["       " + program + " " + o.flag for o in page.global_options()]
    for c in page.commands():
        help_lines, options = command_body(c)
        first = textwrap.wrap(c.name + ": " + plain(c.fields["help"][0]), USAGE_WIDTH)
        every += [""] + first + options
    every += [""] + option_lines(page.global_options())
    texts = {"": "\n".join(every) + "\n"}
    for c in page.commands():
        lines = []
        for s in c.fields["synopsis"]:
            lines += wrap_synopsis("usage: " if not lines else "       ", program, s)
        help_lines, options = command_body(c)
        lines += [""] + help_lines + options
        texts[c.name] = "\n".join(lines) + "\n"
    return texts


def cxx_string(text):
    parts = []
    for line in text.splitlines(keepends=True):
        escaped = line.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
        parts.append('    "' + escaped + '"')
    return "\n".join(parts)


def camel(word):
    return "".join(p[:1].upper() + p[1:] for p in re.split(r"[^A-Za-z0-9]+", word) if p)


def header(page, version):
    texts = usage_texts(page)
    commands = page.commands()
    out = [
        f"// Generated from data/man/{page.name()}.md by data/man/manual.py: edit that, not this.",
        "#pragma once",
        "",
        "#include <array>",
        "#include <string_view>",
        "",
        "namespace kestrova::cli::usage {",
        "",
        "// Every synopsis, then each command's summary and options: --help, and after a usage",
        "// error that is not one command's own.",
        "inline constexpr std::string_view kAll =",
        cxx_string(texts[""]) + ";",
        "",
        "// One command's synopses, summary and options: COMMAND --help.",
    ]
    for c in commands:
        out += [f"inline constexpr std::string_view k{camel(c.name)} =", cxx_string(texts[c.name]) + ";"]
    out += ["", "struct CommandUsage {", "    std::string_view name;", "    std::string_view text;",
            "};", f"inline constexpr std::array<CommandUsage, {len(commands)}> kCommands = {{{{"]
    out += [f'    {{"{c.name}", k{camel(c.name)}}},' for c in commands]
    out += ["}};", ""]
    for c in commands:
        for o in c.options:
            if "values" in o.fields:
                values = o.fields["values"][0].split()
                out += [f"// The words {c.name} {o.flag} takes.",
                        f"inline constexpr std::array<std::string_view, {len(values)}> "
                        f"k{camel(c.name)}{camel(o.flag)}Values = {{"]
                out += [f'    "{v}",' for v in values]
                out += ["};", ""]
    out += ["}  // namespace kestrova::cli::usage", ""]
    return "\n".join(out)


# --- Shell completions --------------------------------------------------------------------------

def arg_kind(option):
    """What an option's argument completes to: None (no argument), "file", "values" or "word"."""
    if not option.arg:
        return None
    if "values" in option.fields:
        return "values"
    return "file" if option.arg.startswith("FILE") else "word"


def operand_kind(command):
    if "operand" not in command.fields:
        return None
    return command.fields["operand"][0].split(" ")[-1]


def all_flags(option):
    return [option.flag] + [a.split(" ")[0] for a in option.fields.get("alias", [])]


def bash_completion(page):
    program = page.name()
    function = "_" + program.replace("-", "_")
    commands = page.commands()
    top = [c.name for c in commands] + [f for o in page.global_options() for f in all_flags(o)]
    out = [
        f"# bash completion for {program}: its commands, their options and operands.",
        f"# Generated from data/man/{program}.md by data/man/manual.py: edit that, not this.",
        f"{function}() {{",
        '    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}',
        '    local command="" i',
        "    COMPREPLY=()",
        "    for ((i = 1; i < COMP_CWORD; i++)); do",
        "        case ${COMP_WORDS[i]} in",
        "            " + "|".join(c.name for c in commands) + ")",
        "                command=${COMP_WORDS[i]}",
        "                break",
        "                ;;",
        "        esac",
        "    done",
        '    if [[ -z $command ]]; then',
        f'        mapfile -t COMPREPLY < <(compgen -W "{" ".join(top)}" -- "$cur")',
        "        return 0",
        "    fi",
        '    case $command:$prev in',
    ]
    for c in commands:
        for o in c.options:
            kind = arg_kind(o)
            flags = "|".join(f"{c.name}:{f}" for f in all_flags(o))
            if kind == "values":
                out += [f"        {flags})",
                        f'            mapfile -t COMPREPLY < <(compgen -W "{o.fields["values"][0]}" -- "$cur")',
                        "            return 0", "            ;;"]
            elif kind == "file":
                out += [f"        {flags})", "            compopt -o filenames 2>/dev/null",
                        '            mapfile -t COMPREPLY < <(compgen -f -- "$cur")',
                        "            return 0", "            ;;"]
            elif kind == "word":
                out += [f"        {flags})", "            return 0", "            ;;"]
    out += ["    esac", '    if [[ $cur == -* ]]; then', "        case $command in"]
    for c in commands:
        flags = [f for o in c.options for f in all_flags(o)] + ["--help", "-h"]
        out += [f"            {c.name})",
                f'                mapfile -t COMPREPLY < <(compgen -W "{" ".join(flags)}" -- "$cur")',
                "                ;;"]
    out += ["        esac", "        return 0", "    fi", "    case $command in"]
    for kind, flag in (("directory", "-d"), ("any", "-f")):
        names = [c.name for c in commands if operand_kind(c) == kind]
        if names:
            out += [f"        {'|'.join(names)})", "            compopt -o filenames 2>/dev/null",
                    f'            mapfile -t COMPREPLY < <(compgen {flag} -- "$cur")', "            ;;"]
    out += ["    esac", "    return 0", "}", f"complete -F {function} {program}", ""]
    return "\n".join(out)


def zsh_quote(text):
    return text.replace("'", "'\\''")


def zsh_description(text):
    # Inside an _arguments spec: brackets and colons end the description.
    text = plain(text).split("; ")[0]
    return zsh_quote(re.sub(r"([\[\]:\\])", r"\\\1", text))


def zsh_spec(option):
    kind = arg_kind(option)
    flags = all_flags(option)
    repeat = option.term.endswith("...") or option.flag == "--disable"
    names = flags[0] if len(flags) == 1 else "{" + ",".join(flags) + "}"
    lead = "'*'" if repeat else ("'(" + " ".join(flags) + ")'" if len(flags) > 1 else "")
    spec = f"{lead}{names}'[{zsh_description(option.help())}]"
    arg = option.arg.rstrip(".").lower()
    if kind == "values":
        spec += f":{arg}:({option.fields['values'][0]})"
    elif kind == "file":
        spec += f":{arg}:_files"
    elif kind == "word":
        spec += f":{arg}: "
    return spec + "'"


def zsh_completion(page):
    program = page.name()
    function = "_" + program
    out = [
        f"#compdef {program}",
        f"# zsh completion for {program}: its commands, their options and operands.",
        f"# Generated from data/man/{program}.md by data/man/manual.py: edit that, not this.",
        "",
        f"{function}() {{",
        "    local curcontext=$curcontext state line ret=1",
        "    local -a commands",
        "    commands=(",
    ]
    out += [f"        '{c.name}:{zsh_quote(c.fields['summary'][0])}'" for c in page.commands()]
    out += ["    )", "    _arguments -C \\"]
    for o in page.global_options():
        flags = all_flags(o)
        names = flags[0] if len(flags) == 1 else "{" + ",".join(flags) + "}"
        out.append(f"        '(- *)'{names}'[{zsh_description(o.help())}]' \\")
    out += ["        '1:command:->command' \\", "        '*::argument:->argument' && return 0",
            "    case $state in", "    command)",
            "        _describe -t commands 'command' commands && ret=0", "        ;;",
            "    argument)", "        case $line[1] in"]
    for c in page.commands():
        out.append(f"        {c.name})")
        out.append("            _arguments -s \\")
        out.append("                '(- *)'{-h,--help}'[print the usage of " + c.name + "]' \\")
        for o in c.options:
            out.append("                " + zsh_spec(o) + " \\")
        kind = operand_kind(c)
        if kind == "directory":
            out.append("                '*:folder:_files -/' && ret=0")
        elif kind == "any":
            out.append("                '*:path:_files' && ret=0")
        else:
            out[-1] = out[-1][:-2] + " && ret=0"
        out.append("            ;;")
    out += ["        esac", "        ;;", "    esac", "    return ret", "}", "",
            f'{function} "$@"', ""]
    return "\n".join(out)


def fish_quote(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def fish_completion(page):
    program = page.name()
    commands = page.commands()
    names = " ".join(c.name for c in commands)
    out = [
        f"# fish completion for {program}: its commands, their options and operands.",
        f"# Generated from data/man/{program}.md by data/man/manual.py: edit that, not this.",
        f"complete -c {program} -f",
    ]
    top = f"-n 'not __fish_seen_subcommand_from {names}'"
    for c in commands:
        out.append(f"complete -c {program} {top} -a {c.name} -d {fish_quote(c.fields['summary'][0])}")
    for o in page.global_options():
        out.append(f"complete -c {program} {top} {fish_flags(o)} -d {fish_quote(plain(o.help()))}")
    for c in commands:
        seen = f"-n '__fish_seen_subcommand_from {c.name}'"
        out.append(f"complete -c {program} {seen} -s h -l help -d {fish_quote('print the usage of ' + c.name)}")
        for o in c.options:
            kind = arg_kind(o)
            extra = {None: "", "file": " -r -F", "word": " -x",
                     "values": " -x -a " + fish_quote(o.fields.get("values", [""])[0])}[kind]
            description = fish_quote(plain(o.help()).split("; ")[0])
            out.append(f"complete -c {program} {seen} {fish_flags(o)}{extra} -d {description}")
        kind = operand_kind(c)
        if kind == "directory":
            out.append(f"complete -c {program} {seen} -x -a '(__fish_complete_directories)'")
        elif kind == "any":
            out.append(f"complete -c {program} {seen} -F")
    return "\n".join(out) + "\n"


def fish_flags(option):
    out = []
    for flag in all_flags(option):
        out.append(("-l " + flag[2:]) if flag.startswith("--") else ("-s " + flag[1:]))
    return " ".join(out)


def write(path, text, encoding="ascii"):
    """Writes text to path; a path ending in .gz is compressed as gzip -9n does it (no name, no
    time stamp), so that equal sources give equal files."""
    data = text.encode(encoding)
    if path.endswith(".gz"):
        with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw,
                                                   compresslevel=9, mtime=0) as f:
            f.write(data)
    else:
        with open(path, "wb") as f:
            f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("source")
    parser.add_argument("--version", required=True)
    parser.add_argument("--date", required=True)
    parser.add_argument("--man", required=True)
    parser.add_argument("--header")
    parser.add_argument("--bash")
    parser.add_argument("--zsh")
    parser.add_argument("--fish")
    args = parser.parse_args()
    page = parse(args.source)
    outputs = [(args.man, lambda: man_page(page, args.version, args.date)),
               (args.header, lambda: header(page, args.version)),
               (args.bash, lambda: bash_completion(page)),
               (args.zsh, lambda: zsh_completion(page)),
               (args.fish, lambda: fish_completion(page))]
    for path, make in outputs:
        if path:
            write(path, make())


if __name__ == "__main__":
    main()
