# Writes the README as installed beside the user guide: links into docs/ point
# at the guide pages (and pictures) installed in the same folder, the manual pages become
# their names (man tapereader), and the licence points at the copyright file.
# Run as: cmake -DSOURCE=README.md -DDESTINATION=out/README.md -P installed_readme.cmake
file(READ ${SOURCE} text)
string(REGEX REPLACE "\\[([^]\n]*)\\]\\(docs/[a-z]+\\.1\\)" "\\1" text "${text}")
string(REGEX REPLACE "\\[docs/([a-z_]+\\.md)\\]\\(docs/([a-z_]+\\.md)\\)" "[\\1](\\2)" text "${text}")
string(REGEX REPLACE "\\]\\(docs/([a-z_]+\\.md)\\)" "](\\1)" text "${text}")
string(REGEX REPLACE "\\]\\(docs/([a-z_]+\\.png)\\)" "](\\1)" text "${text}")
string(REPLACE "](LICENSE)" "](copyright)" text "${text}")
file(WRITE ${DESTINATION} "${text}")
