# Peak memory of one scoreMatrices() call on the kinome-shaped input, in a
# fresh R process so that nothing from earlier runs is in the heap. Prints
# "output_MB input_MB peak_added_MB". Run by bench/matrices.R as
#   Rscript bench/peak.R score|long [workers]
suppressPackageStartupMessages(library(QORVAN))
args <- commandArgs(trailingOnly = TRUE)
form <- args[1]
workers <- if (length(args) > 1) as.integer(args[2]) else 0L
set.seed(2027)
aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
kinases <- lapply(1:300, function(k) matrix(round(rnorm(15 * 20), 2), 15, 20,
                                              dimnames = list(NULL, aa)))
names(kinases) <- sprintf("kinase%03d", seq_along(kinases))
peptides <- vapply(1:200000, function(i) paste(sample(aa, 15, TRUE), collapse = ""),
                   character(1))
names(peptides) <- sprintf("site%06d", seq_along(peptides))
source(file.path("bench", "timing.R"))
param <- if (workers > 0) BiocParallel::MulticoreParam(workers) else NULL
invisible(gc())
reset_peak()
before <- status_mb("VmRSS")
out <- scoreMatrices(kinases, peptides, anchor = 7L, value = if (form == "score") "score",
                     BPPARAM = param)
peak <- status_mb("VmHWM") - before
cat(as.numeric(object.size(out)) / 2^20, as.numeric(object.size(peptides)) / 2^20, peak, "\n")
