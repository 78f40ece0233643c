# Writes the manual page of one program from its own help text, so that the
# page says what `--help` says. Run as a script at build time:
#   cmake -DPROGRAM=path -DNAME=quenlor -DSUMMARY="..." -DVERSION=0.1.0
#         [-DSUBCOMMANDS=a,b,c] -DOUTPUT=quenlor.1 -P QuenlorManPage.cmake
# The page has NAME, DESCRIPTION (the program's --help) and, for a program
# with subcommands, one section each with `PROGRAM SUBCOMMAND --help`.

# Help text as roff: backslashes escaped, no line read as a request, kept
# as it is laid out.
function(quenlor_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "\n." "\n\\&." text "${text}")
  string(REPLACE "\n'" "\n\\&'" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

function(quenlor_help out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} failed: ${result}")
  endif()
  quenlor_roff("${text}" roff)
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" title)
quenlor_help(description --help)
set(page ".TH ${title} 1 \"\" \"Quenlor ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${SUMMARY}\n")
string(APPEND page ".SH DESCRIPTION\n${description}")
if(SUBCOMMANDS)
  string(REPLACE "," ";" SUBCOMMANDS "${SUBCOMMANDS}")
  foreach(sub ${SUBCOMMANDS})
    quenlor_help(help ${sub} --help)
    string(APPEND page ".SH \"${NAME} ${sub}\"\n${help}")
  endforeach()
endif()
string(APPEND page ".SH VERSION\n${NAME} ${VERSION}\n")
file(WRITE ${OUTPUT} "${page}")
