# Copies IN to OUT with lines added at its top, as an edit above every check of the file
# would: the shifted build of the report tests (mmtest_shifted).
file(READ ${IN} content)
file(WRITE ${OUT} "// A copy of ${NAME} with these lines added above every check.\n//\n//\n${content}")
