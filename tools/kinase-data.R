# Makes the bundled kinase example: inst/extdata/proteins.tsv, 50 made-up
# proteins of human-like lengths and amino-acid composition, some serines
# placed in kinase motifs, and inst/extdata/kinases.rds, 24 made-up kinase
# matrices (15 positions x 20 residues, log2 scale, the site at row 8) in
# five families. Run from the package root: Rscript tools/kinase-data.R
set.seed(2016)
aa <- c("A", "R", "N", "D", "C", "Q", "E", "G", "H", "I", "L", "K", "M", "F", "P", "S",
        "T", "W", "Y", "V")
# Amino-acid shares of the human proteome (in percent; UniProtKB/Swiss-Prot).
share <- c(7.0, 5.6, 3.6, 4.7, 2.3, 4.7, 7.1, 6.6, 2.6, 4.3, 10.0, 5.7, 2.1, 3.7, 6.3, 8.3,
           5.4, 1.2, 2.7, 6.0)

# Lengths: log-normal around a median of about 400 residues, as human proteins.
n <- 50
len <- pmin(2500L, pmax(60L, as.integer(round(rlnorm(n, log(400), 0.6)))))
motifs <- list(basophilic = c(-3, "R", -2, "R"), acidophilic = c(1, "D", 2, "E", 3, "E"),
               proline = c(1, "P"), tyrosine = c(-1, "I", 3, "V"))
proteins <- vapply(seq_len(n), function(i) {
  p <- sample(aa, len[i], TRUE, prob = share)
  p[1] <- "M"
  # A few sites in each motif, away from the ends.
  for (family in names(motifs)) {
    residues_at <- matrix(motifs[[family]], nrow = 2)
    for (k in seq_len(rpois(1, 1.5))) {
      at <- sample(10:(len[i] - 10), 1)
      p[at] <- if (family == "tyrosine") "Y" else sample(c("S", "T"), 1, prob = c(3, 1))
      p[at + as.integer(residues_at[1, ])] <- residues_at[2, ]
    }
  }
  paste(p, collapse = "")
}, character(1))
ids <- sprintf("QP%04d", seq_len(n))
write.table(data.frame(id = ids, sequence = proteins), "inst/extdata/proteins.tsv",
            sep = "\t", quote = FALSE, row.names = FALSE)

# Kinase matrices: noise around 0, the site residue favoured at row 8 (S/T for
# serine/threonine kinases, Y for tyrosine kinases), and each family's motif.
kinase <- function(family) {
  m <- matrix(rnorm(15 * 20, sd = 0.25), 15, 20, dimnames = list(-7:7, aa))
  strength <- runif(1, 0.7, 1.3)
  m["0", ] <- 0
  if (family == "TYR") {
    m["0", c("S", "T", "Y")] <- c(-2, -2, 1.5)
    m["-1", c("I", "L", "V")] <- 1.2 * strength
    m["3", c("V", "I", "L")] <- 1 * strength
  } else {
    m["0", c("S", "T", "Y")] <- c(1, 0.6, -2)
    switch(family,
           BASO = {
             m["-3", "R"] <- 2.2 * strength
             m["-2", c("R", "K")] <- 1.2 * strength
             m["1", c("L", "V", "F")] <- 0.4
           },
           ACID = {
             m[c("1", "2", "3"), c("D", "E")] <- 1.1 * strength
             m["-1", c("D", "E")] <- 0.4
           },
           PRO = {
             m["1", "P"] <- 2.5 * strength
             m["1", setdiff(aa, "P")] <- -1
             m["-2", "P"] <- 0.6
           },
           OTHER = {
             rows <- sample(c("-4", "-1", "2", "4"), 2)
             m[rows, sample(aa, 3)] <- 1
           })
  }
  round(m, 3)
}
families <- c(rep("BASO", 5), rep("ACID", 4), rep("PRO", 5), rep("TYR", 4), rep("OTHER", 6))
kinases <- lapply(families, kinase)
names(kinases) <- paste0(families, ave(seq_along(families), families, FUN = seq_along))
saveRDS(kinases, "inst/extdata/kinases.rds", version = 2)
