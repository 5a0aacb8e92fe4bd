# Copies the text file INPUT to OUTPUT with CR LF line ends, as the Windows
# zips carry their documents (older Notepad shows an LF-only file as one
# line).
#   cmake -DINPUT=... -DOUTPUT=... -P CrLf.cmake
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
