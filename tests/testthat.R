library(testthat)
library(QORVAN)

test_check("QORVAN")
