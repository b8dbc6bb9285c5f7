# Tests that time real processes against windows of real seconds run alone, after the others have
# finished: on a machine loaded by ctest's own parallel tests their windows would be missed.
set_tests_properties(UxShellTest PROPERTIES RUN_SERIAL TRUE)
