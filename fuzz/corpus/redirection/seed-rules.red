*.txt = /tmp; sub
*.fits = data; ../other
?.cfg=.
