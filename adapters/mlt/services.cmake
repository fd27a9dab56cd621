# The services as MLT and the editors list them. Their names, parameters, ranges and defaults are
# what each effect's module declares; here only what the modules do not say: each service's
# description (MLT's metadata, Kdenlive), the labels of parameters that take no part in the picture
# (listed read-only, shown by no editor), and whether Kdenlive and Shotcut list the service, the
# latter with the words its search finds it by. See lumov_mlt_service in CMakeLists.txt.
lumov_mlt_service(filter lumov.mirror LumovMirror
  DESCRIPTION "Mirrors the left or right half onto the other, the top or bottom half onto the other, or flips the picture, keeping the rows of interlaced frames in their fields"
  KDENLIVE
  SHOTCUT "lumo mirror flip reflect halves interlaced fields")
lumov_mlt_service(filter lumov.multiple LumovMultiple
  DESCRIPTION "Shows the picture as an N x N grid of reduced copies, each with an optional coloured frame"
  KDENLIVE
  SHOTCUT "lumo multiple grid tiles copies wall frame")
lumov_mlt_service(filter lumov.hotspot LumovHotspot
  DESCRIPTION "A round light spot that brightens or darkens the picture, optionally black and white inside or outside"
  RESERVED "Future use"
  KDENLIVE
  SHOTCUT "lumo hotspot spot light spotlight brighten darken black white")
lumov_mlt_service(filter lumov.hotspotmove LumovHotspotMove
  DESCRIPTION "The light spot at a start or end position, or moving from the start to the end over the filter's length"
  KDENLIVE
  SHOTCUT "lumo hotspotmove hotspot move moving spot light spotlight brighten darken")
lumov_mlt_service(link lumov.reverse LumovReverse
  DESCRIPTION "Plays the clip backwards from its out to its in, the fields of interlaced frames too"
  SHOTCUT "lumo reverse backwards rewind time interlaced fields")
lumov_mlt_service(producer lumov.reverse LumovReverse
  DESCRIPTION "Plays a file backwards (lumov.reverse:FILE), the fields of interlaced frames too")
