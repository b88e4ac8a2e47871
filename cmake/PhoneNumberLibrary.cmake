# Debian's libphonenumber (libphonenumber-dev) for the phone-number matcher:
# TOLVANE_PHONENUMBER_INCLUDE, and the libraries to link in
# TOLVANE_PHONENUMBER_LIBRARIES.  For lib/contacts' matcher; not for the
# Windows build, which has no such package.
find_path(TOLVANE_PHONENUMBER_INCLUDE phonenumbers/phonenumberutil.h REQUIRED)
find_library(TOLVANE_PHONENUMBER_LIBRARY phonenumber REQUIRED)
find_library(TOLVANE_PROTOBUF_LIBRARY protobuf REQUIRED)
set(TOLVANE_PHONENUMBER_LIBRARIES ${TOLVANE_PHONENUMBER_LIBRARY} ${TOLVANE_PROTOBUF_LIBRARY})
