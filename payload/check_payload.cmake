# Checks the payload file and records its size.
#   cmake -DPAYLOAD=<file> [-DREPORT=<payload-size.txt>] -P check_payload.cmake
# Fails with a message naming the file when it is missing, not a regular file, or
# empty. The report ("<path> TAB <bytes>"), written when REPORT is given, is what the
# size figures read.
if(NOT DEFINED PAYLOAD)
  message(FATAL_ERROR "check_payload.cmake: PAYLOAD is not set")
endif()

if(NOT EXISTS "${PAYLOAD}" OR IS_DIRECTORY "${PAYLOAD}")
  message(FATAL_ERROR
    "Payload file \"${PAYLOAD}\" does not exist. Set QUORVEX_PAYLOAD to the installer "
    "executable to embed, or leave it empty to build the demo payload.")
endif()
file(SIZE "${PAYLOAD}" size)
if(size EQUAL 0)
  message(FATAL_ERROR "Payload file \"${PAYLOAD}\" is empty; the setup would install nothing.")
endif()

if(DEFINED REPORT)
  file(WRITE "${REPORT}" "${PAYLOAD}\t${size}\n")
endif()
