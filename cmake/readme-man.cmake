# Turns sections of README.md into man(7) text, so that the manual page and
# the README say the same things from one source:
#
#   readme_man(HEADING VAR)   the section under HEADING (a "## " or "### "
#                             line) up to the next heading of any level:
#                             paragraphs, "- " lists, ```python blocks
#   readme_man_table(HEADING VAR)   the two-column table of that section,
#                             one .TP paragraph per row
#
# Markdown that these do not know (other tables, nested lists) is left out
# of the page: keep such sections out of it.

file(READ ${CMAKE_CURRENT_SOURCE_DIR}/README.md readme_text ENCODING UTF-8)
# CMake lists split at ';' outside of brackets: both are kept out of the way
# until the text is made.
string(REPLACE ";" "<semicolon>" readme_text "${readme_text}")
string(REPLACE "[" "<open>" readme_text "${readme_text}")
string(REPLACE "]" "<close>" readme_text "${readme_text}")
string(REPLACE "\n" ";" readme_lines "${readme_text}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_SOURCE_DIR}/README.md)

# Roff for a line of README text; CODE set for a line of a code block.
function(readme_roff line out code)
  string(REPLACE "\\" "\\[rs]" line "${line}")
  string(REPLACE "-" "\\-" line "${line}")
  string(REPLACE "'" "\\(aq" line "${line}")
  # A tab shows as the spaces to the next stop of four: the page is ASCII
  # without control characters.
  string(REPLACE "\t" "    " line "${line}")
  if(NOT code)
    string(REGEX REPLACE "<open>([^<]*)<close>\\([^)]*\\)" "\\1" line "${line}")
    string(REGEX REPLACE "`([^`]*)`" "\\\\fB\\1\\\\fR" line "${line}")
  endif()
  foreach(pair "×=\\(mu" "–=\\(en" "é=\\[u00E9]" "ö=\\[u00F6]")
    string(REGEX MATCH "^([^=]*)=(.*)$" pair "${pair}")
    string(REPLACE "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}" line "${line}")
  endforeach()
  string(REPLACE "<semicolon>" ";" line "${line}")
  string(REPLACE "<open>" "[" line "${line}")
  string(REPLACE "<close>" "]" line "${line}")
  if(line MATCHES "^[.']")
    set(line "\\&${line}")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The lines of the section under HEADING, in VAR.
function(readme_section heading var)
  set(in_section FALSE)
  set(section "")
  foreach(line IN LISTS readme_lines)
    if(line MATCHES "^#+ ")
      if(line STREQUAL heading)
        set(in_section TRUE)
        continue()
      endif()
      set(in_section FALSE)
    elseif(in_section)
      string(REPLACE "\\" "<backslash>" line "${line}")
      list(APPEND section "${line}")
    endif()
  endforeach()
  if(NOT section)
    message(FATAL_ERROR "README.md has no section \"${heading}\"")
  endif()
  set(${var} "${section}" PARENT_SCOPE)
endfunction()

function(readme_man heading var)
  readme_section("${heading}" section)
  set(man "")
  set(code FALSE)
  set(paragraph FALSE)  # a text paragraph is open
  foreach(line IN LISTS section)
    string(REPLACE "<backslash>" "\\" line "${line}")
    if(line MATCHES "^```")
      if(code)
        string(APPEND man ".EE\n.RE\n")
        set(code FALSE)
      else()
        string(APPEND man ".PP\n.RS\n.EX\n")
        set(code TRUE)
      endif()
      set(paragraph FALSE)
    elseif(code)
      readme_roff("${line}" roff TRUE)
      string(APPEND man "${roff}\n")
    elseif(line STREQUAL "")
      set(paragraph FALSE)
    elseif(line MATCHES "^\\|")
      continue()
    else()
      if(line MATCHES "^- (.*)")
        set(line "${CMAKE_MATCH_1}")
        string(APPEND man ".IP \\(bu 2\n")
      elseif(NOT paragraph)
        string(APPEND man ".PP\n")
      endif()
      set(paragraph TRUE)
      string(STRIP "${line}" line)
      readme_roff("${line}" roff FALSE)
      string(APPEND man "${roff}\n")
    endif()
  endforeach()
  set(${var} "${man}" PARENT_SCOPE)
endfunction()

function(readme_man_table heading var)
  readme_section("${heading}" section)
  set(man "")
  foreach(line IN LISTS section)
    string(REPLACE "<backslash>" "\\" line "${line}")
    if(NOT line MATCHES "^\\| (.+) \\| (.+) \\|$")
      continue()
    endif()
    set(situation "${CMAKE_MATCH_1}")
    set(behaviour "${CMAKE_MATCH_2}")
    if(situation STREQUAL "situation" OR situation MATCHES "^-+$")
      continue()  # the header and its rule
    endif()
    readme_roff("${situation}" situation FALSE)
    readme_roff("${behaviour}" behaviour FALSE)
    string(APPEND man ".TP\n${situation}\n${behaviour}\n")
  endforeach()
  set(${var} "${man}" PARENT_SCOPE)
endfunction()
