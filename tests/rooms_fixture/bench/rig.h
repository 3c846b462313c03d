// A header of the bench room.
