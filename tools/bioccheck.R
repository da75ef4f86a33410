# BiocCheck on the tarball named on the command line; exits non-zero on any
# error or warning. The checks that ask a server (deprecated packages, the CRAN
# name look-up, the support site, remotes, the release and devel versions) are
# off: the machine is offline.
tarball <- commandArgs(trailingOnly = TRUE)[1]
# The version-number check asks the server for the release and devel versions.
res <- BiocCheck::BiocCheck(tarball, `no-check-deprecated` = TRUE, `no-check-CRAN` = TRUE,
                            `no-check-bioc-help` = TRUE, `no-check-remotes` = TRUE,
                            `no-check-version-num` = TRUE)
quit(status = as.integer(length(res$error) + length(res$warning) > 0))
