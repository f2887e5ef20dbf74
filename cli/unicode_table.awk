# Writes the C++ tables of cli/unicode_table.hpp from the Unicode character database:
#   awk -v output=FILE -f unicode_table.awk UnicodeData.txt DerivedCoreProperties.txt
# A code point is invisible when its general category is Cc, Cf, Co, Cs, Cn, Zl, Zp or Zs (but
# the plain space), when it is a default ignorable code point, or when it is the braille blank,
# which shows as a space without being one. Code points missing from UnicodeData.txt are Cn.

function fail(message) {
  print "unicode_table.awk: " FILENAME ":" FNR ": " message > "/dev/stderr"
  failed = 1
  exit 1
}

function hex(text,    value, i, digit) {
  if (text == "") {
    fail("missing code point")
  }
  value = 0
  for (i = 1; i <= length(text); i++) {
    digit = index("0123456789ABCDEF", substr(text, i, 1))
    if (digit == 0) {
      fail("bad code point '" text "'")
    }
    value = value * 16 + digit - 1
  }
  return value
}

# One table's ranges, closed as the walk below leaves each run of members.
function track(table, member, code) {
  if (member && !(table in open)) {
    open[table] = code
  } else if (!member && (table in open)) {
    ranges[table] = ranges[table] sprintf("    {0x%04X, 0x%04X},\n", open[table], code - 1)
    delete open[table]
  }
}

BEGIN {
  FS = ";"
  if (output == "") {
    print "unicode_table.awk: set output=FILE" > "/dev/stderr"
    failed = 1
    exit 1
  }
}

# UnicodeData.txt: one code point a line, or a large block as a <..., First> and <..., Last> pair.
NR == FNR {
  code = hex($1)
  category[code] = $3
  if ($2 ~ /, First>$/) {
    first = code
  } else if ($2 ~ /, Last>$/) {
    blockEnd[first] = code
  }
  next
}

# DerivedCoreProperties.txt: `CODE[..CODE] ; Property # comment` lines.
/^[0-9A-F]/ {
  property = $2
  sub(/#.*/, "", property)
  gsub(/ /, "", property)
  if (property != "Default_Ignorable_Code_Point") {
    next
  }
  span = $1
  gsub(/ /, "", span)
  split(span, ends, /\.\./)
  last = ends[2] == "" ? hex(ends[1]) : hex(ends[2])
  for (code = hex(ends[1]); code <= last; code++) {
    ignorable[code] = 1
  }
}

END {
  if (failed) {
    exit 1
  }
  if (length(category) < 30000 || length(ignorable) < 4000) {
    print "unicode_table.awk: the input is not UnicodeData.txt then DerivedCoreProperties.txt" \
      > "/dev/stderr"
    exit 1
  }
  hidden = "^(Cc|Cf|Co|Cs|Cn|Zl|Zp|Zs)$"
  blockLast = -1
  for (code = 0; code <= 1114112; code++) {
    if (code in category) {
      general = category[code]
      if (code in blockEnd) {
        blockLast = blockEnd[code]
        blockCategory = general
      }
    } else if (code <= blockLast) {
      general = blockCategory
    } else {
      general = "Cn"
    }
    # One past the last code point closes the runs still open.
    inside = code < 1114112
    invisible = (general ~ hidden && code != 32) || (code in ignorable) || code == 10240
    track("invisible", inside && invisible, code)
    track("marks", inside && general ~ /^M[nce]$/, code)
  }

  print "// Written by cli/unicode_table.awk from the Unicode character database." > output
  print "#include \"cli/unicode_table.hpp\"\n" > output
  print "namespace ijvm {\n\nnamespace {\n" > output
  printf "constexpr CodePointRange kInvisible[] = {\n%s};\n\n", ranges["invisible"] > output
  printf "constexpr CodePointRange kMarks[] = {\n%s};\n\n", ranges["marks"] > output
  print "} // namespace\n" > output
  print "std::span<const CodePointRange> invisibleRanges() {\n  return kInvisible;\n}\n" > output
  print "std::span<const CodePointRange> combiningMarkRanges() {\n  return kMarks;\n}\n" > output
  print "} // namespace ijvm" > output
}
